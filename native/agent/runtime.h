#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/integration_config.h"
#include "util/result.h"

namespace lumivane {

// The `hermes` executable along PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name);
// Its path, also looked for below the home directory, or "not found".
std::string find_hermes_binary();
bool hermes_skill_installed(std::string_view name);
bool project_skill_installed(std::string_view name);

// Sets `key=value` on the first line that sets the key, else appends it; an empty value leaves
// the text unchanged. The result has line-feed endings only and ends with one.
std::string upsert_env_line(std::string_view text, std::string_view key, std::string_view value);

// Writes the agent runtime's ~/.hermes/.env and lowers the reasoning effort in config.yaml.
// Runs of it never interleave.
Status sync_hermes_runtime(const IntegrationConfigPayload& config);

// Stores the configuration sealed and, for a local gateway, syncs the agent runtime.
Status save_integration_config(const IntegrationConfigPayload& config);

std::string setup_integrations_status();

}  // namespace lumivane
