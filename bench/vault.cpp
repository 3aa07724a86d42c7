// The save and the load of a generated workspace of 100 cases of 50 nodes each, each side by side
// with its floor, interleaved round by round:
//   - a save after one case of the 100 changed, against the floor probe: sealing the same payload
//     bytes into Base64 text, writing them to a file and flushing it (what any save must do for
//     its whole-workspace snapshot);
//   - a load, against opening and parsing every stored row.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "bench_support.h"
#include "session_db.h"
#include "store/crypto.h"
#include "store/keys.h"
#include "util/random.h"
#include "vault.h"

using namespace lumivane;
using namespace lumivane::bench;

namespace {

constexpr int kCases = 100;
constexpr int kRounds = 21;

void save(const std::string& payload) {
  if (Status st = secure_vault_save(payload); !st) die("save: " + st.error());
}

void write_and_flush(const std::filesystem::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
    die("floor probe write");
  ::close(fd);
}

}  // namespace

int main() {
  ScratchHome home;
  Bytes b = random_bytes(32);
  Key key{};
  std::copy(b.begin(), b.end(), key.begin());
  set_session_data_key(key);
  set_unlocked(true);

  const std::string full = workspace(kCases, -1, 0);
  std::printf("workspace: %d cases of 50 nodes, %.1f KiB of JSON; %d interleaved rounds\n", kCases,
              full.size() / 1024.0, kRounds);
  save(full);

  const auto probe = home.path() / ".lumivane" / "floor-probe";
  int revision = 1;
  std::string pending;
  std::vector<SessionRow> rows;
  const std::vector<Times> t = interleaved(
      kRounds,
      {
          {"save after changing one case", [&] { save(pending); },
           [&] { pending = workspace(kCases, 7, revision++); }},
          {"floor: seal, Base64, write, fsync", [&] { write_and_flush(probe, encrypt_with_key(pending, key).value()); }},
          {"load", [] {
             auto r = secure_vault_load();
             if (!r || !r->is_object()) die("load");
           }},
          {"floor: open and parse every row",
           [&] {
             for (const auto& row : rows) {
               auto plain = decrypt_with_key(row.payload, key);
               if (!plain || !parse_json_strict(*plain)) die("floor");
             }
           },
           [&] { rows = SessionDb::open().value().list_session_rows().value(); }},
      });
  const Times full_save = interleaved(5, {{"full save", [&] { save(full); },
                                           [] { if (!replace_all_sessions({}, std::nullopt)) die("clear"); }}})[0];

  std::printf("save after changing one case:  %s\n", t[0].summary().c_str());
  std::printf("floor (seal, Base64, write, fsync of the same payload): %s\n", t[1].summary().c_str());
  std::printf("  ratio of medians save / floor: %.2f (goal: at most 2)\n", t[0].median() / t[1].median());
  std::printf("load:                          %s\n", t[2].summary().c_str());
  std::printf("floor (open and parse every row): %s\n", t[3].summary().c_str());
  std::printf("  ratio of medians load / floor: %.2f (goal: at most 2)\n", t[2].median() / t[3].median());
  std::printf("full save into an empty table: %s\n", full_save.summary().c_str());
  return 0;
}
