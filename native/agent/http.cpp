#include "agent/http.h"

#include <curl/curl.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>

#include "util/text.h"

namespace lumivane {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Room reserved up front for an announced body at most: a larger one grows as it comes.
constexpr std::size_t kMostReserved = std::size_t{256} << 20;

// One exchange's head as it arrives, and its body.
struct Transfer {
  bool status_only = false;
  std::size_t body_limit = 0;
  std::size_t error_body_limit = 0;
  long status = 0;                 // of the last status line: a 1xx head is followed by another
  std::size_t content_length = 0;  // as announced, 0 when not
  bool length_announced = false;
  bool head_done = false;
  bool cut = false;  // the body ran past its limit and the exchange was ended there
  std::string body;

  bool success() const { return status >= 200 && status <= 299; }
  std::size_t limit() const { return success() ? body_limit : error_body_limit; }
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::size_t leading_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    if (n > (SIZE_MAX - 9) / 10) return SIZE_MAX;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {  // "HTTP/1.1 200 OK"
    auto space = line.find(' ');
    t->status = space == std::string_view::npos ? 0 : static_cast<long>(std::min<std::size_t>(leading_number(line.substr(space)), 999));
    t->content_length = 0;
    t->length_announced = false;
  } else if (starts_with_ignoring_case(line, "content-length:")) {
    t->content_length = leading_number(line.substr(15));
    t->length_announced = true;
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
    t->head_done = true;
    // A probe stops here: returning less than was handed ends the exchange.
    if (t->status_only) return 0;
    // An answer announced past its limit is refused before any of its body is read; an error
    // body keeps its first part.
    if (t->success() && t->content_length > t->body_limit) {
      t->cut = true;
      return 0;
    }
    // A body of unknown length gets room for its limit at once: its pages are committed only as
    // it fills them, and it is never copied into a larger buffer on its way there.
    t->body.reserve(std::min({t->length_announced ? t->content_length : t->limit(), t->limit(), kMostReserved}));
  }
  return n;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::size_t limit = t->limit();
  const std::size_t room = limit - std::min(limit, t->body.size());
  if (n > room) {
    t->body.append(data, std::min(n, room));
    t->cut = true;
    return 0;  // ends the exchange; libcurl closes a connection left mid-body
  }
  // A body longer than announced grows by doubling but never past the limit.
  const std::size_t needed = t->body.size() + n;
  if (needed > t->body.capacity()) t->body.reserve(std::min(std::max(needed, 2 * t->body.capacity()), limit));
  t->body.append(data, n);
  return n;
}

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
};

struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

std::string request_error(const std::string& url, std::string_view what) {
  return "error sending request for url (" + url_without_password(url) + "): " + std::string(what);
}

std::string builder_error(std::string_view what) {
  return "error building request: " + std::string(what);
}

std::string charset_of(std::string_view content_type) {
  std::string lower = lower_case(content_type);
  auto at = lower.find("charset=");
  if (at == std::string::npos) return "";
  std::string value = lower.substr(at + 8);
  auto end = value.find(';');
  if (end != std::string::npos) value.resize(end);
  value = trim_white_space(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  // Labels the web's decoding maps elsewhere than ICU does.
  if (value == "utf-16") return "UTF-16LE";
  if (value == "iso-8859-1" || value == "latin1" || value == "us-ascii" || value == "ascii") return "windows-1252";
  return value;
}

// Appends `bytes` decoded from `charset` as UTF-8 to `out`, which grows once, by exactly the
// decoded size; invalid input becomes U+FFFD. False (and `out` unchanged) when ICU has no such
// converter. UTF-8 itself is decoded here, without ICU.
bool append_decoded(const char* charset, std::string_view bytes, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &status);
  if (U_FAILURE(status) || !conv) return false;
  const bool utf8 = ucnv_getType(conv) == UCNV_UTF8;
  const char* name = ucnv_getName(conv, &status);
  std::string canonical = U_SUCCESS(status) && name ? name : charset;
  ucnv_close(conv);
  if (utf8) {
    append_utf8_lossy(out, bytes);
    return true;
  }
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  // Converted straight to UTF-8 through ICU's small pivot buffer: no UTF-16 copy of the whole
  // body. The first pass measures, the second writes into the space it measured.
  status = U_ZERO_ERROR;
  const int32_t size = ucnv_convert("UTF-8", canonical.c_str(), nullptr, 0, bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(size));
  status = U_ZERO_ERROR;
  ucnv_convert("UTF-8", canonical.c_str(), out.data() + start, size, bytes.data(),
               static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    out.resize(start);
    return false;
  }
  return true;
}

}  // namespace

struct HttpClient::Impl {
  CURL* curl = nullptr;
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  global_init_once();
  impl_->curl = curl_easy_init();
}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  if (!impl_->curl) return fail(builder_error("the HTTP client could not be created"));
  // The URL travels as a C string: a NUL would silently cut it short.
  if (request.url.find('\0') != std::string::npos) return fail(builder_error("the URL holds a NUL character"));
  // The address is read once, by the rule that checks and shows it; a failure names it without
  // its user part, which belongs to the sealed settings.
  const GatewayAddress address = read_address(request.url);
  if (address.fault != AddressFault::none) return fail(builder_error(address_fault_text(address)));
  for (const auto& [name, value] : request.headers) {
    if (holds_line_break_or_nul(value))
      return fail(builder_error("the value of header `" + name + "` holds CR, LF or NUL"));
  }

  CURL* c = impl_->curl;
  curl_easy_reset(c);  // keeps the connection cache
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer transfer;
  transfer.status_only = request.status_only;
  transfer.body_limit = request.body_limit;
  transfer.error_body_limit = request.error_body_limit;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // libcurl adds "Expect: 100-continue" to larger POSTs, which some servers never answer.
  headers = curl_slist_append(headers, "Expect:");
  if (!request.body) headers = curl_slist_append(headers, "Content-Type:");

  curl_easy_setopt(c, CURLOPT_URL, address.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  // A proxy's own answer to CONNECT is no answer of the server's.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  }

  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  const bool probe_answered = request.status_only && transfer.head_done && rc == CURLE_WRITE_ERROR;
  const bool error_cut = transfer.cut && !transfer.success();
  if (transfer.cut && !error_cut) {
    return fail("error reading response body for url (" + url_without_password(request.url) + "): the body runs past the limit of " +
                byte_size_text(request.body_limit) + "; reading stopped there");
  }
  if (rc != CURLE_OK && !probe_answered && !error_cut)
    return fail(request_error(request.url, errbuf[0] ? errbuf : curl_easy_strerror(rc)));

  HttpResponse response;
  if (probe_answered || error_cut) {
    response.status = transfer.status;
    response.body_cut = error_cut;
  } else {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  }
  char* type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) response.content_type = type;
  response.body = std::move(transfer.body);
  return response;
}

bool holds_line_break_or_nul(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_success_status(long status) { return status >= 200 && status <= 299; }

std::string status_text(long status) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  std::string code = std::to_string(status);
  for (const auto& [n, phrase] : phrases) {
    if (n == status) return code + " " + phrase;
  }
  return code + " <unknown status code>";
}

void append_body_text(std::string& out, const HttpResponse& response) {
  std::string_view bytes = response.body;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    if (append_decoded("UTF-8", bytes.substr(3), out)) return;
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    if (append_decoded("UTF-16LE", bytes.substr(2), out)) return;
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    if (append_decoded("UTF-16BE", bytes.substr(2), out)) return;
  } else {
    std::string charset = charset_of(response.content_type);
    if (!charset.empty() && append_decoded(charset.c_str(), bytes, out)) return;
  }
  append_utf8_lossy(out, bytes);
}

std::string decode_body_text(const HttpResponse& response) {
  std::string out;
  append_body_text(out, response);
  return out;
}

std::string byte_size_text(std::size_t size) {
  if (size >= (std::size_t{1} << 20) && size % (std::size_t{1} << 20) == 0) return std::to_string(size >> 20) + " MiB";
  if (size >= (std::size_t{1} << 10) && size % (std::size_t{1} << 10) == 0) return std::to_string(size >> 10) + " KiB";
  return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A user part's character that every parser reads as itself: unreserved, a sub-delimiter or ':'.
bool is_plain_user_char(char c) {
  return is_alpha(c) || is_digit(c) || std::string_view("-._~!$&'()*+,;=:").find(c) != std::string_view::npos;
}

bool is_plain_user_part(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
      i += 2;
    } else if (!is_plain_user_char(text[i])) {
      return false;
    }
  }
  return true;
}

// "host", "host:8642", "[::1]:8642": a name of letters, digits, '.', '_', '~' and '-', or an IPv6
// address in brackets, then at most a port of 1 to 5 digits no larger than 65535.
bool is_plain_host_and_port(std::string_view text) {
  std::size_t i = 0;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : text.substr(1, close - 1))
      if (!is_hex(c) && c != ':' && c != '.') return false;
    i = close + 1;
  } else {
    while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '.' || text[i] == '_' || text[i] == '~' || text[i] == '-')) ++i;
    if (i == 0) return false;
  }
  if (i == text.size()) return true;
  if (text[i] != ':') return false;
  const std::string_view port = text.substr(i + 1);
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) return false;
  return std::stoul(std::string(port)) <= 65535;
}

// What shows an address: everything that could belong to its user part left out. An accepted
// address loses exactly its user part; any other keeps its scheme and what follows its last '@',
// or, with no '@', its host up to a colon (what follows may be a password still being typed).
std::string shown_without_user_part(std::string_view url, std::size_t prefix_end, std::size_t authority_end) {
  std::string out(url.substr(0, prefix_end));
  const std::size_t last_at = url.rfind('@');
  if (last_at != std::string_view::npos && last_at >= prefix_end) return out + std::string(url.substr(last_at + 1));
  const std::string_view authority = url.substr(prefix_end, authority_end - prefix_end);
  std::size_t cut = authority.find(':');
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    cut = close == std::string_view::npos ? authority.size() : close + 1;
  }
  return out + std::string(authority.substr(0, std::min(cut, authority.size())));
}

}  // namespace

GatewayAddress read_address(std::string_view url) {
  GatewayAddress out;
  // The scheme and its slashes, as far as a reader of the text would take them.
  std::size_t lead = 0;
  while (lead < url.size() && (url[lead] == ' ' || url[lead] == '\t')) ++lead;
  std::size_t i = lead;
  std::size_t prefix_end = 0;
  bool scheme_at_start = false;
  if (i < url.size() && is_alpha(url[i])) {
    while (i < url.size() && (is_alpha(url[i]) || is_digit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) ++i;
    if (i < url.size() && url[i] == ':') {
      std::size_t after = i + 1;
      while (after < url.size() && (url[after] == '/' || url[after] == '\\')) ++after;
      if (after > i + 1) {
        prefix_end = after;
        scheme_at_start = lead == 0 && url.substr(i + 1, after - i - 1) == "//";
      }
    }
  }
  const std::size_t authority_end = std::min(url.find_first_of("/\\?#", prefix_end), url.size());
  out.shown = shown_without_user_part(url, prefix_end, authority_end);

  const std::string scheme = lower_case(url.substr(0, i));
  if (!scheme_at_start || (scheme != "http" && scheme != "https")) return out;
  // Only one '@' may stand raw, and only as the end of the user part: any other makes the parsers
  // disagree on where the host is.
  const std::string_view authority = url.substr(prefix_end, authority_end - prefix_end);
  const std::size_t at = authority.find('@');
  if (url.find('@', authority_end) != std::string_view::npos ||
      (at != std::string_view::npos && authority.find('@', at + 1) != std::string_view::npos) ||
      (at != std::string_view::npos && !is_plain_user_part(authority.substr(0, at)))) {
    out.fault = AddressFault::password_not_encoded;
    return out;
  }
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\') return out;
  if (!is_plain_host_and_port(at == std::string_view::npos ? authority : authority.substr(at + 1))) return out;

  UrlHandle u;
  if (curl_url_set(u.h, CURLUPART_URL, std::string(url).c_str(), CURLU_URLENCODE) != CURLUE_OK) return out;
  CurlText full, host;
  if (curl_url_get(u.h, CURLUPART_URL, &full.p, 0) != CURLUE_OK || !full.p ||
      curl_url_get(u.h, CURLUPART_HOST, &host.p, 0) != CURLUE_OK || !host.p)
    return out;
  out.fault = AddressFault::none;
  out.shown = std::string(url.substr(0, prefix_end)) + std::string(url.substr(at == std::string_view::npos ? prefix_end : prefix_end + at + 1));
  out.url = full.p;
  out.scheme = scheme;
  out.host = host.p;
  return out;
}

std::string address_fault_text(const GatewayAddress& address) {
  switch (address.fault) {
    case AddressFault::none:
      return "";
    case AddressFault::password_not_encoded:
      return "the password in " + address.shown +
             " holds a character that must be percent-encoded (%40 for '@', %23 for '#', %3F for '?', %2F for '/', %5C for '\\')";
    case AddressFault::not_an_address:
      break;
  }
  return address.shown + " is not an http or https address with one host";
}

std::string url_without_password(std::string_view url) { return read_address(url).shown; }

std::string url_host(std::string_view url) { return read_address(url).host; }

}  // namespace lumivane
