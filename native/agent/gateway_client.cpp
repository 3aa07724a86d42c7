/*
 * Builds the requests that go to the gateway and turns each outcome into a value or an error text.
 * create_hermes_session goes through hermes_request, which parses the answer as JSON or fails with
 * a text made of the status and the server's body; that text is then searched for an existing
 * session, so its content matters to code as well as to people. ensure_hermes_online uses the
 * lighter health probe instead. No state is kept here between calls beyond what the caller's
 * HttpClient holds.
 */
#include "agent/gateway_client.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "agent/replies.h"
#include "build_settings.h"
#include "util/text.h"

namespace lumivane {
namespace {

// Counted in bytes, not characters; the ellipsis that format_hermes_error appends comes on top.
constexpr std::size_t kErrorTextLimit = 220;

// Letters and numbers of any script count, so an id ends at the first space, quote, period or
// hyphen.
bool is_session_id_char(UChar32 c) {
  if (c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

HttpRequest gateway_health_request(const std::string& base, const std::optional<std::string>& key,
                                   std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = base + "/health";
  request.timeout = timeout;
  // HttpClient::send ends the exchange once the head is in, so a large or slow health body is not
  // waited for.
  request.status_only = true;
  if (key && !is_local_gateway_url(base)) request.headers.emplace_back("Authorization", "Bearer " + *key);
  return request;
}

Result<Json> hermes_request(HttpClient& client, std::string_view method, const std::string& base,
                            std::string_view path, const std::optional<std::string>& key,
                            const IntegrationConfigPayload* config, const std::optional<Json>& body) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = base + std::string(path);
  request.timeout = kGatewayRequestTimeout;
  // Unlike the health probe, this sends the key to a local gateway too; only the provider headers
  // below depend on where the gateway runs.
  if (key) request.headers.emplace_back("Authorization", "Bearer " + *key);
  if (config && !is_local_gateway_url(base)) {
    if (!config->nvidiaApiKey.empty()) request.headers.emplace_back("X-Tolvik-Nvidia-Key", config->nvidiaApiKey);
    // Sent even when the configuration names no endpoint: the build's default then fills in.
    request.headers.emplace_back("X-Tolvik-Nim-Endpoint", config->nvidiaNimEndpoint.empty()
                                                              ? build_settings().nim_endpoint
                                                              : config->nvidiaNimEndpoint);
    // Trimmed before use because send refuses the whole request when a header value holds a line
    // break, as a pasted key may.
    std::string nous = trim_white_space(config->hermesApiKey);
    if (starts_with_nous_key_prefix(nous)) request.headers.emplace_back("X-Tolvik-Nous-Key", nous);
  }
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = canonical_json(*body);
  }
  LV_ASSIGN(HttpResponse response, client.send(request));
  if (!is_success_status(response.status)) {
    // Built in one piece: a large error body costs one decoded copy, no more.
    std::string message = "Hermes HTTP " + status_text(response.status) + ": ";
    append_body_text(message, response);
    if (response.body_cut)
      message += "\u2026 (the error body was cut off at " + byte_size_text(request.error_body_limit) + ")";
    return fail(std::move(message));
  }
  // The strict parse runs only after parse_agent_json has refused the body, and only for its error
  // text: even if it succeeds the request fails, then as "invalid JSON".
  if (auto parsed = parse_agent_json(response.body)) return *parsed;
  auto refused = parse_json_strict(response.body);
  return fail("error decoding response body: " + (refused ? std::string("invalid JSON") : refused.error()));
}

Status ensure_hermes_online(HttpClient& client, const std::string& base, const std::optional<std::string>& key) {
  auto response = client.send(gateway_health_request(base, key, kGatewayHealthTimeout));
  if (!response) return fail("Hermes gateway unreachable at " + url_without_password(base) + ". (" + response.error() + ")");
  // A redirect counts as a failure as well, since send does not follow it.
  if (!is_success_status(response->status))
    return fail("Hermes gateway returned HTTP " + status_text(response->status) + ". Check gateway logs.");
  return {};
}

Result<std::string> create_hermes_session(HttpClient& client, const std::string& base,
                                          const std::optional<std::string>& key,
                                          const IntegrationConfigPayload* config, const std::string& title,
                                          const std::string& language) {
  Json body = {{"metadata", {{"language", language}}}, {"title", title}};
  auto answer = hermes_request(client, "POST", base, "/api/sessions", key, config, body);
  if (answer) {
    if (auto id = extract_hermes_session_id(*answer)) return *id;
    return fail("Missing session id");
  }
  // A refusal that names the session holding the title is a success: "already in use by session
  // ab_7" yields "ab_7". This needs the raw text, because format_hermes_error replaces or shortens
  // it and the id would be lost.
  if (auto existing = extract_existing_session_from_error(answer.error())) return *existing;
  return fail(format_hermes_error(answer.error()));
}

// A top-level "id" wins over one inside "session". An id that is not a string counts as absent, so
// {"id": 5, "session": {"id": "a1"}} gives "a1".
std::optional<std::string> extract_hermes_session_id(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  if (auto id = answer.find("id"); id != answer.end() && id->is_string()) return id->get<std::string>();
  if (auto session = answer.find("session"); session != answer.end() && session->is_object()) {
    if (auto id = session->find("id"); id != session->end() && id->is_string()) return id->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> extract_existing_session_from_error(std::string_view error) {
  constexpr std::string_view marker = "by session ";
  auto at = error.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = error.substr(at + marker.size());
  int32_t i = 0;
  const int32_t length = static_cast<int32_t>(rest.size());
  while (i < length) {
    int32_t next = i;
    UChar32 c;
    // U8_NEXT moves `next` past one character and makes `c` negative on malformed UTF-8. `i`
    // follows only once the character is accepted, so the cut never splits one.
    U8_NEXT(reinterpret_cast<const uint8_t*>(rest.data()), next, length, c);
    if (c < 0 || !is_session_id_char(c)) break;
    i = next;
  }
  if (i == 0) return std::nullopt;
  return std::string(rest.substr(0, static_cast<std::size_t>(i)));
}

std::string format_hermes_error(std::string_view error) {
  auto has = [&](std::string_view s) { return error.find(s) != std::string_view::npos; };
  // Tested before the key errors: a text that matches both is told as a title clash.
  if (has("invalid_title") || has("already in use"))
    return "Could not attach to the Hermes session for this case. Try again \u2014 the app will reuse the existing session.";
  if (has("invalid_api_key") || has("401"))
    return "Hermes gateway rejected the API key. Check Settings \u2192 Hermes and save again.";
  if (error.size() <= kErrorTextLimit) return std::string(error);
  return std::string(cut_on_char_boundary(error, kErrorTextLimit)) + "\u2026";
}

// The same investigation id gives the same title, "inv7" becoming "lumivane-inv7". Contexts
// without a usable id share the bare "lumivane".
std::string hermes_session_title(const Json& context) {
  if (context.is_object()) {
    if (auto id = context.find("investigationSessionId"); id != context.end() && id->is_string() &&
                                                           !id->get<std::string>().empty())
      return "lumivane-" + id->get<std::string>();
  }
  return "lumivane";
}

}  // namespace lumivane
