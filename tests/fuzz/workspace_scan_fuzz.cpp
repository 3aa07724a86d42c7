// The one-pass workspace reader against the full reader: whatever it answers must be exactly what
// the full reader and writer make of the same text (or it must answer nothing).
#include <cstdint>
#include <map>
#include <string_view>

#include "util/json.h"
#include "workspace_scan.h"

using namespace lumivane;

namespace {

// The reading rules, from the full reader's value.
WorkspaceParts parts_of(const Json& value) {
  WorkspaceParts parts;
  auto sessions = value.find("sessions");
  const Json& source = sessions != value.end() && sessions->is_object() ? *sessions : value;
  for (const auto& [id, session] : source.items()) parts.sessions.emplace_back(id, canonical_json(session));
  auto active = value.find("activeSessionId");
  if (active != value.end() && active->is_string() && !active->get_ref<const std::string&>().empty())
    parts.active_id = active->get<std::string>();
  return parts;
}

}  // namespace

// A reader told what an earlier read met (the input's part before a 0xFF byte, which no JSON text
// holds) must read the part after it exactly as a reader told nothing.
void check_known_sessions(std::string_view earlier, std::string_view text) {
  auto before = scan_workspace(earlier);
  if (!before) return;
  std::map<std::string, KnownSession> met;
  for (std::size_t i = 0; i < before->raw_sessions.size(); ++i)
    met[before->sessions[i].first] = KnownSession{before->raw_sessions[i], before->sessions[i].second};
  auto told = scan_workspace(text, [&](const std::string& id) -> std::optional<KnownSession> {
    auto it = met.find(id);
    if (it == met.end()) return std::nullopt;
    return it->second;
  });
  auto untold = scan_workspace(text);
  if (told.has_value() != untold.has_value()) __builtin_trap();
  if (told && (told->sessions != untold->sessions || told->active_id != untold->active_id ||
               told->raw_sessions != untold->raw_sessions))
    __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const std::size_t cut = text.find('\xff'); cut != std::string_view::npos) {
    check_known_sessions(text.substr(0, cut), text.substr(cut + 1));
    text = text.substr(cut + 1);
  }
  auto full = parse_json_strict(text);
  if (auto fast = canonical_text(text)) {
    if (!full.ok() || canonical_json(*full) != *fast) __builtin_trap();
  }
  if (auto parts = scan_workspace(text)) {
    if (!full.ok() || !full->is_object()) __builtin_trap();
    const WorkspaceParts expected = parts_of(*full);
    if (parts->sessions != expected.sessions || parts->active_id != expected.active_id) __builtin_trap();
  }
  return 0;
}
