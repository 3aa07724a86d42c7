/*
 * Finds the agent's executable and skills, and writes the settings files that the agent runtime
 * and the application read. Saving checks every field first, then stores the sealed configuration,
 * and for a local gateway goes on to sync the files in ~/.hermes. The sync reads the present .env,
 * changes single lines in memory and writes the whole text back, so other settings survive. One
 * mutex covers that read and write cycle; the lookups take no lock.
 */
#include "agent/runtime.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "agent/http.h"
#include "build_settings.h"
#include "store/envelope.h"
#include "util/files.h"
#include "util/text.h"

namespace lumivane {
namespace fs = std::filesystem;
namespace {

// Held for the whole of sync_hermes_runtime: two overlapping runs could each read the old .env,
// and the later write would lose the lines of the earlier one. It is not recursive, so code under
// it must not call the sync again.
std::mutex g_runtime_files;

// The overload with an error code does not throw; a path that cannot be examined counts as absent.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool skill_in(const fs::path& skills_dir, std::string_view name) {
  return entry_exists(skills_dir / std::string(name) / "SKILL.md");
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so the loop ends even if `to` contains `from`.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// Tries the directories in PATH order and returns the first regular file that this process may
// execute. Empty entries are skipped: "/a::/b" tries only /a and /b, not the current directory.
std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    // Without a further colon the count is npos, which makes this the whole remainder, the last
    // entry.
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / std::string(name);
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// PATH comes first, so a binary found there wins over the two fixed places below the home
// directory.
std::string find_hermes_binary() {
  if (auto found = find_on_path("hermes")) return found->string();
  if (auto home = home_dir()) {
    for (const fs::path& p : {*home / ".local/bin/hermes", *home / ".hermes/hermes-agent/venv/bin/hermes"}) {
      if (entry_exists(p)) return p.string();
    }
  }
  return "not found";
}

bool project_skill_installed(std::string_view name) {
  return skill_in(project_root() / ".hermes" / "skills", name);
}

// A skill in the project is enough; the home directory is looked at only after that, and an
// unknown home counts as not installed.
bool hermes_skill_installed(std::string_view name) {
  if (project_skill_installed(name)) return true;
  auto home = home_dir();
  return home && skill_in(*home / ".hermes" / "skills", name);
}

std::string upsert_env_line(std::string_view text, std::string_view key, std::string_view value) {
  if (value.empty()) return std::string(text);
  std::vector<std::string> lines;
  for (std::string_view line : split_env_lines(text)) lines.emplace_back(line);
  // The "=" belongs to the match, so the key API_SERVER does not hit the line API_SERVER_KEY=x.
  std::string wanted = std::string(key) + "=";
  std::string new_line = wanted + std::string(value);
  bool replaced = false;
  for (auto& line : lines) {
    if (line.starts_with(wanted)) {
      line = new_line;
      replaced = true;
      // Only the first match is rewritten; later lines with the same key stay as they are.
      break;
    }
  }
  if (!replaced) lines.push_back(new_line);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  // For "A=1\nB=2" with key B and value 3 the joined text is "A=1\nB=3", and this adds the final
  // line feed.
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

Status sync_hermes_runtime(const IntegrationConfigPayload& config) {
  std::lock_guard lock(g_runtime_files);
  auto home = home_dir();
  if (!home) return fail("Cannot resolve home directory");
  const fs::path dir = *home / ".hermes";
  const fs::path env_path = dir / ".env";

  // An .env that exists but cannot be read must not be replaced by one without its lines.
  std::string env;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing and its failed
  // read stops the sync. A status error other than "not found" leads to the read as well.
  if (fs::symlink_status(env_path, ec).type() != fs::file_type::not_found) {
    LV_ASSIGN(env, read_whole_file(env_path));
    if (!is_valid_utf8(env)) return fail("stream did not contain valid UTF-8");
  }

  const std::string key = gateway_api_key(config);
  const std::string trimmed_api_key = trim_white_space(config.hermesApiKey);
  // Only a key with the Nous prefix goes into NOUS_API_KEY. Otherwise the value is empty, and
  // upsert_env_line then leaves a line already in the file untouched.
  const std::string nous_key = starts_with_nous_key_prefix(trimmed_api_key) ? trimmed_api_key : "";
  const std::pair<const char*, std::string> lines[] = {
      {"API_SERVER_ENABLED", "true"},    {"API_SERVER_HOST", "127.0.0.1"}, {"API_SERVER_PORT", "8642"},
      {"API_SERVER_KEY", key},           {"NVIDIA_API_KEY", config.nvidiaApiKey},
      {"NOUS_API_KEY", nous_key},        {"GATEWAY_ALLOW_ALL_USERS", "true"},
  };
  // A line break in a value would add lines of its own choosing to the agent's settings.
  for (const auto& [name, value] : lines) {
    if (holds_line_break_or_nul(value))
      return fail(std::string("Cannot write ") + name + " to ~/.hermes/.env: the value holds a line break or NUL character");
  }
  // Runs only after all values have passed the check above, and each step works on the text left
  // by the one before.
  for (const auto& [name, value] : lines) env = upsert_env_line(env, name, value);

  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  LV_TRY(write_private_file(env_path, env));

  const fs::path yaml_path = dir / "config.yaml";
  // A missing config.yaml is no failure: the .env is already written and there is nothing to
  // lower.
  if (!entry_exists(yaml_path)) return {};
  LV_ASSIGN(std::string yaml, read_whole_file(yaml_path));
  if (!is_valid_utf8(yaml)) return fail("stream did not contain valid UTF-8");
  constexpr std::string_view medium = "reasoning_effort: medium";
  // The file is rewritten only when the phrase occurs, so a second sync leaves it alone.
  if (yaml.find(medium) != std::string::npos) {
    replace_all(yaml, medium, "reasoning_effort: low");
    (void)write_private_file(yaml_path, yaml);  // a failed write-back is not reported
  }
  return {};
}

Status save_integration_config(const IntegrationConfigPayload& config) {
  // A key or address with a line break would be stored and then break every later sync of the
  // agent runtime's files and every request: refuse it before anything is written.
  const OrderedJson fields = integration_config_json(config);
  // The check covers the fields by way of their JSON form, where each must be a string for this
  // read.
  for (const auto& [name, value] : fields.items()) {
    if (holds_line_break_or_nul(value.get<std::string>()))
      return fail("Cannot save the integration settings: `" + name + "` holds a line break or NUL character");
  }
  // An address is kept only as the requests will read it: one host, its password percent-encoded.
  // An empty one stands for the built-in address.
  for (const auto* address : {&config.hermesGatewayUrl, &config.nvidiaNimEndpoint}) {
    if (address->empty()) continue;
    const GatewayAddress read = read_address(*address);
    if (read.fault != AddressFault::none) return fail("Cannot save the integration settings: " + address_fault_text(read));
  }
  auto path = lumivane_config_path();
  if (!path) return fail("Cannot resolve home directory");
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  // From here on the configuration is stored: if the sync below fails, the caller gets that
  // failure although the new settings are already on disk.
  LV_TRY(write_encrypted_file(*path, integration_config_file_text(config)));
  if (is_local_gateway_url(configured_gateway_url(config))) LV_TRY(sync_hermes_runtime(config));
  return {};
}

// Reports what is found along PATH and in the project's own skills; the places below the home
// directory that the functions above also try are not consulted.
std::string setup_integrations_status() {
  auto hermes = find_on_path("hermes");
  auto flag = [](std::string_view name) { return project_skill_installed(name) ? "true" : "false"; };
  return "Hermes: " + (hermes ? hermes->string() : std::string("not found")) + "\n" +
         "Skills: scan=" + flag("lumivane-scan") + " correlate=" + flag("lumivane-correlate") +
         " brief=" + flag("lumivane-brief") + "\n" +
         "Config: ~/.lumivane/integrations.json\n"
         "Run: ./scripts/setup-integrations.sh";
}

}  // namespace lumivane
