#pragma once

// A one-pass reader of workspace texts for the save. A saved workspace runs to megabytes and
// most of its cases come back unchanged; building a whole document only to write each case out
// again costs more than everything else the save does. This reader checks the text and writes
// each case's compact, key-sorted text straight from the input.
//
// It answers exactly what `parse_json_strict` followed by `canonical_json` would, or nothing:
// nothing for text that is not valid JSON and for the rare forms it leaves to the full reader
// (a byte order mark, integers of more than 18 digits, a key given twice), and for nesting the
// full reader refuses. The caller then reads the text the slow way, which also gives the
// reader's messages.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivane {

std::optional<std::string> canonical_text(std::string_view json);

struct WorkspaceParts {
  // Session id and the session's canonical text, in ascending id order.
  std::vector<std::pair<std::string, std::string>> sessions;
  // When the sessions are the members of a `sessions` object: each one's text as it stands in
  // the input, in the same order (views into the input). Empty otherwise.
  std::vector<std::string_view> raw_sessions;
  // The top-level `activeSessionId` when it is a non-empty text.
  std::optional<std::string> active_id;
};

// A case's text as an earlier read of a `sessions` object met it, and its canonical text.
struct KnownSession {
  std::string_view raw;
  std::string_view canonical;
};
// Most cases of a save come back as the very text the previous save held. Given what a reader
// met before (by id), the scan steps over such a text with one comparison instead of reading
// and rewriting it, taking the canonical text it already has.
using KnownSessions = std::function<std::optional<KnownSession>(const std::string& id)>;

// The sessions (the members of `sessions` when that is an object, else every top-level member)
// and the active id of a workspace text that is a JSON object.
std::optional<WorkspaceParts> scan_workspace(std::string_view text, const KnownSessions& known = {});

}  // namespace lumivane
