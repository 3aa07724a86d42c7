#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "agent/http.h"
#include "agent/integration_config.h"
#include "util/json.h"
#include "util/result.h"

namespace lumivane {

inline constexpr std::chrono::milliseconds kGatewayRequestTimeout{90000};
inline constexpr std::chrono::milliseconds kGatewayHealthTimeout{5000};

// The gateway's health probe: GET of the address followed by "/health" within `timeout`, decided
// on the status line alone. The bearer key goes with it only when given and the gateway is not
// local.
HttpRequest gateway_health_request(const std::string& base, const std::optional<std::string>& key,
                                   std::chrono::milliseconds timeout);

// One JSON request to the gateway: the URL is `base` followed by `path`. The bearer key goes with
// it when given; a configuration adds the provider headers towards a gateway that is not local.
Result<Json> hermes_request(HttpClient& client, std::string_view method, const std::string& base,
                            std::string_view path, const std::optional<std::string>& key,
                            const IntegrationConfigPayload* config, const std::optional<Json>& body);

// GET /health; the key goes only to a gateway that is not local.
Status ensure_hermes_online(HttpClient& client, const std::string& base, const std::optional<std::string>& key);

// A new session under `title`, or the existing one that a refusal names.
Result<std::string> create_hermes_session(HttpClient& client, const std::string& base,
                                          const std::optional<std::string>& key,
                                          const IntegrationConfigPayload* config, const std::string& title,
                                          const std::string& language);

std::optional<std::string> extract_hermes_session_id(const Json& answer);
std::optional<std::string> extract_existing_session_from_error(std::string_view error);
std::string format_hermes_error(std::string_view error);
std::string hermes_session_title(const Json& context);

}  // namespace lumivane
