#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace lumivane {

// Far above any real answer of the gateway's (the page keeps 256 kB of a chat reply): a body that
// runs past it is cut off and the request fails, so an endless body cannot eat the memory.
inline constexpr std::size_t kAnswerBodyLimit = std::size_t{32} << 20;
// An error body is only shown, and the page shows 16 kB of it.
inline constexpr std::size_t kErrorBodyLimit = std::size_t{64} << 10;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30000};  // the whole exchange
  // A probe: the exchange ends once the status line and the headers have arrived, and the body
  // is dropped unread, however slowly it would come.
  bool status_only = false;
  // A body of a 2xx answer longer than this fails the request; the body of any other answer is
  // cut off at `error_body_limit` and kept. Either way the connection is closed there.
  std::size_t body_limit = kAnswerBodyLimit;
  std::size_t error_body_limit = kErrorBodyLimit;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;  // the Content-Type header's value, empty when absent
  std::string body;          // empty for a probe
  bool body_cut = false;     // an error body cut off at the request's error_body_limit
};

// A blocking HTTP client over libcurl. Only http and https are spoken, redirects are never
// followed, and a header value holding CR, LF or NUL is refused before anything is sent.
// One client keeps its connections for its own later requests and closes them when dropped.
// Every failure is the client's description of a request that got no answer.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Result<HttpResponse> send(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when the text holds CR, LF or NUL, which would end or split a header or a line.
bool holds_line_break_or_nul(std::string_view value);

bool is_success_status(long status);

// "404 Not Found": the code, a space and the standard reason phrase.
std::string status_text(long status);

// The body of an answer as text: decoded by a leading byte-order mark, else by the charset of
// its Content-Type, else as UTF-8; invalid sequences become U+FFFD.
std::string decode_body_text(const HttpResponse& response);
// The same appended to `out`, which grows once: the body costs one copy of its decoded size.
void append_body_text(std::string& out, const HttpResponse& response);

// "32 MiB", "64 KiB", "1000 bytes": a limit as the analyst reads it.
std::string byte_size_text(std::size_t size);

// What is wrong with a gateway or NIM address, if anything.
enum class AddressFault {
  none,
  // A character of the user part must be percent-encoded: a raw '@' other than the one that ends
  // the user part, a '#', '?', '/' or '\\' (which end the host early, so an '@' follows it), or
  // anything but letters, digits, "-._~!$&'()*+,;=:" and %XX. Parsers would read another host.
  password_not_encoded,
  // Not "http://" or "https://" with one host (a name or a bracketed IPv6 address) and at most a
  // valid port, or holding a space, a control character or a '\\'.
  not_an_address,
};

// One reading of an address, used to check it, to show it and to build the request to it.
struct GatewayAddress {
  AddressFault fault = AddressFault::not_an_address;
  // The address with no part of its user part, whatever it holds: an accepted address loses
  // exactly its user part ("https://ana:pw@host/x" gives "https://host/x"); any other keeps its
  // scheme and what follows its last '@', or with no '@' its host up to a colon.
  std::string shown;
  std::string url;     // accepted only: as libcurl builds the request from it
  std::string scheme;  // accepted only: "http" or "https"
  std::string host;    // accepted only: as libcurl reads it
};

GatewayAddress read_address(std::string_view url);

// "the password in http://127.0.0.1:8642 holds a character that must be percent-encoded (...)":
// why the address is refused, naming it as shown; empty for an accepted one.
std::string address_fault_text(const GatewayAddress& address);

// read_address(url).shown: whatever names an address outside the sealed settings shows this.
std::string url_without_password(std::string_view url);

// The host of an accepted address; empty for any other.
std::string url_host(std::string_view url);

}  // namespace lumivane
