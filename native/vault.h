#pragma once

// The vault commands, the workspace snapshot, the merge rule, the re-sealing pass after sign-in
// and the import of workspaces and accounts left by older versions.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace lumivane {

// Session id -> the session as the page keeps it (opaque JSON).
using SessionMap = std::map<std::string, Json>;

SessionMap extract_sessions_object(std::string_view workspace_text);
std::optional<std::string> extract_active_session_id(std::string_view workspace_text);
// Adds each incoming session unless the base holds one whose `updatedAt` text is greater.
void merge_session_maps(SessionMap& base, const SessionMap& incoming);

Result<std::optional<std::string>> read_legacy_vault_plain();
Status sync_snapshot(std::string_view workspace_text);
Status migrate_legacy_encryption_to_session_key();

// The compact text of {"activeSessionId": ..., "sessions": ...}, keys ascending.
std::string workspace_text(const SessionMap& sessions, const std::optional<std::string>& active_id);

Result<Json> secure_vault_load();
// Where a save comes from: the page that sent it (numbered by the shell, growing with every new
// page in the window) and its number among that page's saves. Saves are kept in this order: one
// older than a save already committed is refused, never applied over it.
struct SaveOrder {
  std::uint64_t page = 0;
  std::uint64_t seq = 0;
  auto operator<=>(const SaveOrder&) const = default;
};
// The text of a save refused for coming after a newer one.
inline constexpr const char* kSaveOvertakenText =
    "a newer save of the workspace is already stored; this older one was not applied";

// A save without an order (a harness, an older caller) is applied whatever came before.
Status secure_vault_save(std::string_view payload, std::optional<SaveOrder> order = std::nullopt);
Status secure_migrate_legacy(const std::optional<std::string>& sessions_json,
                             const std::optional<std::string>& accounts_json);

}  // namespace lumivane
