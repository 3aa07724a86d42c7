// Saves and loads a generated workspace of 100 cases of 50 nodes each.
#include <cstdio>

#include "bench_support.h"
#include "secure_store.h"
#include "session_db.h"
#include "util/json.h"
#include "util/random.h"
#include "vault.h"
#include "workspace_scan.h"

using namespace lumivane;
using namespace lumivane::bench;

namespace {

constexpr int kCases = 100;
constexpr int kNodes = 50;
constexpr int kRuns = 9;

Json make_case(int c, int revision) {
  Json nodes = Json::array(), edges = Json::array();
  for (int n = 0; n < kNodes; ++n) {
    const std::string id = "node-" + std::to_string(c) + "-" + std::to_string(n);
    nodes.push_back({{"id", id},
                     {"type", n % 4 == 0 ? "account" : n % 4 == 1 ? "keyword" : n % 4 == 2 ? "platform" : "telegram"},
                     {"position", {{"x", 120.5 * n}, {"y", -40.25 * (n % 7)}}},
                     {"data", {{"label", "Observed handle @user_" + std::to_string(n)},
                               {"riskScore", (n * 37) % 100},
                               {"notes", "Captured message mentioning a move to a private channel, " + id},
                               {"tags", {"isolation", "age-probing"}}}}});
    if (n > 0)
      edges.push_back({{"id", "edge-" + id},
                       {"source", "node-" + std::to_string(c) + "-" + std::to_string(n - 1)},
                       {"target", id},
                       {"type", "signal"},
                       {"data", {{"relation", "correlated"}}}});
  }
  return {{"id", "case-" + std::to_string(c)},
          {"caseName", "Case " + std::to_string(c)},
          {"createdAt", "2026-01-01T00:00:00.000Z"},
          {"updatedAt", "2026-01-02T00:00:" + std::to_string(10 + revision % 50) + ".000Z"},
          {"nodes", nodes},
          {"edges", edges},
          {"revision", revision}};
}

std::string workspace(int cases, int changed_case, int revision) {
  Json sessions = Json::object();
  for (int c = 0; c < cases; ++c) sessions["case-" + std::to_string(c)] = make_case(c, c == changed_case ? revision : 0);
  return canonical_json(Json{{"activeSessionId", "case-0"}, {"sessions", sessions}});
}

void save(const std::string& payload) {
  if (Status st = secure_vault_save(payload); !st) die("save: " + st.error());
}

void signed_in() {
  Bytes b = random_bytes(32);
  Key k{};
  std::copy(b.begin(), b.end(), k.begin());
  set_session_data_key(k);
  set_unlocked(true);
}

}  // namespace

int main() {
  ScratchHome home;
  signed_in();
  const std::string full = workspace(kCases, -1, 0);
  std::printf("workspace: %d cases of %d nodes, %.1f KiB of JSON\n", kCases, kNodes, full.size() / 1024.0);

  // Full save into an empty table.
  const double full_save = median_ms(kRuns, [&] { save(full); },
                                     [] { if (!replace_all_sessions({}, std::nullopt)) die("clear"); });

  // One case of the 100 changed since the last save; each payload is built before the clock starts.
  save(full);
  int revision = 1;
  std::string pending;
  const double one_changed = median_ms(kRuns, [&] { save(pending); },
                                       [&] { pending = workspace(kCases, 7, revision++); });
  // ...against a workspace of that one case alone, changed the same way.
  int changed = 0;
  if (!replace_all_sessions({}, std::nullopt)) die("clear");
  save(workspace(1, 0, 0));
  const double one_case = median_ms(kRuns, [&] { save(pending); },
                                    [&] { pending = workspace(1, 0, ++changed); });

  // Load, and its floor: opening and parsing every stored row, nothing else.
  if (!replace_all_sessions({}, std::nullopt)) die("clear");
  save(full);
  const double load = median_ms(kRuns, [] {
    auto r = secure_vault_load();
    if (!r || !r->is_object()) die("load");
  });
  const auto rows = SessionDb::open().value().list_session_rows().value();
  const Key key = *session_data_key();
  const double floor = median_ms(kRuns, [&] {
    for (const auto& row : rows) {
      auto plain = decrypt_with_key(row.payload, key);
      if (!plain || !parse_json_strict(*plain)) die("floor");
    }
  });

  // Where a save of the whole workspace spends its time.
  const double scan = median_ms(kRuns, [&] { if (!scan_workspace(full)) die("scan"); });
  const double parse = median_ms(kRuns, [&] { if (!parse_json_strict(full)) die("parse"); });
  const double open_rows = median_ms(kRuns, [&] {
    for (const auto& row : rows)
      if (!decrypt_with_key(row.payload, key)) die("open");
  });
  const double snapshot = median_ms(kRuns, [&] { if (!sync_snapshot(full)) die("snapshot"); });
  std::printf("full save:                      %8.2f ms\n", full_save);
  std::printf("save after changing one case:   %8.2f ms\n", one_changed);
  std::printf("save of a one-case workspace:   %8.2f ms\n", one_case);
  std::printf("  ratio one-changed / one-case: %8.2f (goal: at most 2)\n", one_changed / one_case);
  std::printf("  of which reading the payload:  %8.2f ms (a full document would take %.2f ms)\n", scan, parse);
  std::printf("  opening the stored rows:       %8.2f ms\n", open_rows);
  std::printf("  and sealing and storing the whole-workspace snapshot: %.2f ms\n", snapshot);
  std::printf("load:                           %8.2f ms\n", load);
  std::printf("floor (decrypt + parse rows):   %8.2f ms\n", floor);
  std::printf("  ratio load / floor:           %8.2f (goal: at most 2)\n", load / floor);
  return 0;
}
