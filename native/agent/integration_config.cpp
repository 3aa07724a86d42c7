/*
 * Turns the integration settings into JSON and back, and picks the gateway address and bearer key
 * from the stored settings, the environment, ~/.hermes/.env and the build settings. Reading and
 * writing walk one list of key names, paired by index with the struct's members, so both agree on
 * names and order. A stored file or .env file that cannot be used comes back as an empty optional,
 * which lets hermes_config and gateway_api_key move on to their next source.
 */
#include "agent/integration_config.h"

#include <cstdlib>

#include "agent/http.h"
#include "build_settings.h"
#include "store/envelope.h"
#include "util/files.h"
#include "util/text.h"

namespace lumivane {
namespace {

constexpr std::string_view kNousKeyPrefix = "sk-";
constexpr std::string_view kNvidiaKeyPrefix = "nvapi-";
constexpr std::string_view kEnvKeyPrefix = "API_SERVER_KEY=";

// A key must stand at the same index here and in field(), or its value would land in another
// member. read_integration_config also takes index 5 and up as optional, so a key inserted before
// telegramApiId moves that boundary.
const std::vector<std::string>& field_names() {
  static const std::vector<std::string> names = {
      "hermesGatewayUrl", "hermesApiKey",  "nvidiaApiKey",   "nvidiaNimEndpoint",
      "openaiApiKey",     "telegramApiId", "telegramApiHash"};
  return names;
}

// The index is not checked and must be below field_names().size(). The pointer leads into `c` and
// lives no longer than it.
std::string* field(IntegrationConfigPayload& c, std::size_t i) {
  std::string* fields[] = {&c.hermesGatewayUrl, &c.hermesApiKey,  &c.nvidiaApiKey,   &c.nvidiaNimEndpoint,
                           &c.openaiApiKey,     &c.telegramApiId, &c.telegramApiHash};
  return fields[i];
}

const std::string& field(const IntegrationConfigPayload& c, std::size_t i) {
  // The cast lets both overloads share one array; nothing is written through the pointer, and the
  // caller gets a const reference.
  return *field(const_cast<IntegrationConfigPayload&>(c), i);
}

}  // namespace

// The views point into `text`, so its buffer must outlive them. "a\r\n\nb" gives "a", "" and "b":
// empty lines in the middle are kept.
std::vector<std::string_view> split_env_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Without a line feed the last piece keeps its carriage return, since that is then part of the
    // text and not of a line end.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

Result<IntegrationConfigPayload> read_integration_config(const Json& value) {
  LV_ASSIGN(RecordView view, RecordView::open(value, "IntegrationConfigPayload", field_names(),
                                              RecordView::Form::ObjectOrArray));
  IntegrationConfigPayload config;
  for (std::size_t i = 0; i < field_names().size(); ++i) {
    const std::string& key = field_names()[i];
    if (i >= 5 && !view.find(key)) continue;  // the Telegram pair defaults to ""
    LV_ASSIGN(*field(config, i), view.string(key));
  }
  return config;
}

Result<IntegrationConfigPayload> parse_integration_config(std::string_view text) {
  LV_ASSIGN(Json value, parse_json_strict(text));
  return read_integration_config(value);
}

OrderedJson integration_config_json(const IntegrationConfigPayload& config) {
  OrderedJson out = OrderedJson::object();
  for (std::size_t i = 0; i < field_names().size(); ++i) out[field_names()[i]] = field(config, i);
  return out;
}

std::string integration_config_file_text(const IntegrationConfigPayload& config) {
  std::string text = "{\n";
  for (std::size_t i = 0; i < field_names().size(); ++i) {
    text += "  " + canonical_json(Json(field_names()[i])) + ": " + canonical_json(Json(field(config, i)));
    // JSON allows no comma after the last member, so the seventh line (index 6) ends in a bare
    // line feed.
    text += i + 1 < field_names().size() ? ",\n" : "\n";
  }
  return text + "}";
}

IntegrationConfigPayload hosted_default_config() {
  IntegrationConfigPayload c;
  c.hermesGatewayUrl = build_settings().hosted_gateway_url;
  return c;
}

std::optional<std::filesystem::path> lumivane_config_path() {
  auto dir = lumivane_dir();
  if (!dir) return std::nullopt;
  return *dir / "integrations.json";
}

std::optional<IntegrationConfigPayload> read_lumivane_config() {
  auto path = lumivane_config_path();
  if (!path) return std::nullopt;
  auto raw = read_integration_config_raw(*path);
  // The read can fail, or succeed and hold no text; both count as no configuration. After this
  // check the double dereference below is valid: one star for the result, one for the optional.
  if (!raw.ok() || !raw->has_value()) return std::nullopt;
  auto config = parse_integration_config(**raw);
  if (!config.ok()) return std::nullopt;
  return std::move(config).value();
}

bool is_local_gateway_url(std::string_view url) {
  std::string host = url_host(trim_white_space(url));
  return host == "127.0.0.1" || host == "localhost";
}

std::string configured_gateway_url(const IntegrationConfigPayload& config) {
  return config.hermesGatewayUrl.empty() ? build_settings().hosted_gateway_url : config.hermesGatewayUrl;
}

bool starts_with_nous_key_prefix(std::string_view key) { return key.starts_with(kNousKeyPrefix); }

// The prefix is compared with the text as given, so callers trim first: a leading space would hide
// it.
bool is_provider_key(std::string_view key) {
  return key.starts_with(kNousKeyPrefix) || key.starts_with(kNvidiaKeyPrefix);
}

std::optional<std::string> read_key_from_hermes_env() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  auto text = read_whole_file(*home / ".hermes" / ".env");
  if (!text.ok() || !is_valid_utf8(*text)) return std::nullopt;
  for (std::string_view line : split_env_lines(*text)) {
    // The name must open the line, so an indented or commented-out entry is passed over. A
    // repeated name is stripped as well: "API_SERVER_KEY=API_SERVER_KEY=abc" yields "abc".
    if (!line.starts_with(kEnvKeyPrefix)) continue;
    while (line.starts_with(kEnvKeyPrefix)) line.remove_prefix(kEnvKeyPrefix.size());
    std::string value = trim_white_space(line);
    // An empty value does not end the search; a later line may still hold the key.
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::string gateway_api_key(const IntegrationConfigPayload& config) {
  std::string key = trim_white_space(config.hermesApiKey);
  if (!key.empty() && !is_provider_key(key)) return key;
  if (is_local_gateway_url(configured_gateway_url(config))) {
    if (auto from_env = read_key_from_hermes_env(); from_env && !is_provider_key(*from_env)) return *from_env;
  }
  return build_settings().default_gateway_key;
}

std::pair<std::string, std::string> hermes_config() {
  if (auto config = read_lumivane_config()) return {configured_gateway_url(*config), gateway_api_key(*config)};
  std::string url = build_settings().hosted_gateway_url;
  // The variable is consulted only when no stored configuration could be loaded, and text that is
  // not valid UTF-8 leaves the hosted address in place.
  if (const char* env = std::getenv("HERMES_API_URL"); env && is_valid_utf8(env)) url = env;
  return {url, read_key_from_hermes_env().value_or(build_settings().default_gateway_key)};
}

}  // namespace lumivane
