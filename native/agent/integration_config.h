#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/paths.h"
#include "util/ordered_json.h"
#include "util/result.h"

namespace lumivane {

// The analyst's integration settings, as the page's settings dialog edits them.
struct IntegrationConfigPayload {
  std::string hermesGatewayUrl;
  std::string hermesApiKey;
  std::string nvidiaApiKey;
  std::string nvidiaNimEndpoint;
  std::string openaiApiKey;
  std::string telegramApiId;
  std::string telegramApiHash;

  bool operator==(const IntegrationConfigPayload&) const = default;
};

// Reads the record from an object or from the array of its values; the message names the fault.
Result<IntegrationConfigPayload> read_integration_config(const Json& value);
// The same from text: one JSON value, no repeated key, nothing after it.
Result<IntegrationConfigPayload> parse_integration_config(std::string_view text);
// The command-boundary form, keys in declared order.
OrderedJson integration_config_json(const IntegrationConfigPayload& config);
// The file content: one indented line per key in declared order, no final line feed.
std::string integration_config_file_text(const IntegrationConfigPayload& config);

IntegrationConfigPayload hosted_default_config();

std::optional<std::filesystem::path> lumivane_config_path();
// The stored configuration; nothing when it is missing or cannot be read, opened or parsed.
std::optional<IntegrationConfigPayload> read_lumivane_config();

// A gateway is local when the URL's host is exactly 127.0.0.1 or localhost.
bool is_local_gateway_url(std::string_view url);
// `hermesGatewayUrl`, or the hosted gateway when it is empty.
std::string configured_gateway_url(const IntegrationConfigPayload& config);

bool starts_with_nous_key_prefix(std::string_view key);
bool is_provider_key(std::string_view key);

// The lines of an `.env` text: split at line feeds, a carriage return before one dropped; a last
// piece without a line feed is a line when it is not empty.
std::vector<std::string_view> split_env_lines(std::string_view text);

// The first non-empty API_SERVER_KEY value of ~/.hermes/.env.
std::optional<std::string> read_key_from_hermes_env();
// The bearer key for the gateway that the configuration names (never empty).
std::string gateway_api_key(const IntegrationConfigPayload& config);
// The address and key of the gateway health check.
std::pair<std::string, std::string> hermes_config();

}  // namespace lumivane
