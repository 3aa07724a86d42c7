#include "shell/held_live.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "store/crypto.h"
#include "store/keys.h"
#include "util/files.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/random.h"

namespace lumivane {
namespace {

constexpr const char* kSuffix = ".sealed";

// The files restored in this run: their messages are in memory now, so the end's write replaces
// them, and a save that holds them all lets them go. The end's own file is not among them: a save
// answered after it is written must not remove it.
struct State {
  std::mutex mutex;
  std::set<std::filesystem::path> absorbed;
};
State& state() {
  static auto* s = new State;  // used until the process ends, past static destructors
  return *s;
}

Result<std::filesystem::path> held_dir() {
  auto dir = lumivane_dir();
  if (!dir) return std::move(dir).take_error();
  return *dir / "held-live";
}

std::size_t message_count(const Json& held) {
  auto it = held.find("events");
  return it != held.end() && it->is_array() ? it->size() : 0;
}

void remove_absorbed(State& s) {
  for (const auto& path : s.absorbed) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) std::fprintf(stderr, "Lumivane: cannot remove %s: %s\n", path.c_str(), ec.message().c_str());
  }
  s.absorbed.clear();
}

}  // namespace

std::size_t held_live_count(PageEvents& events) { return message_count(events.held()); }

Result<std::size_t> keep_held_live(PageEvents& events) {
  Json held = events.held();
  const std::size_t count = message_count(held);
  const bool any = count > 0 || !held["dropped"].empty();
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!any) {
    remove_absorbed(s);  // whatever was restored is held by a save now
    return count;
  }
  auto dir = held_dir();
  if (!dir) return std::move(dir).take_error();
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail("cannot create " + dir->string() + ": " + ec.message());
  if (::chmod(dir->c_str(), 0700) != 0) return fail("cannot protect " + dir->string());
  auto key = sealing_key();
  if (!key) return std::move(key).take_error();
  std::string plain = held.dump(-1, ' ', false, Json::error_handler_t::replace);
  WipeOnExit wipe_plain(plain);
  auto sealed = encrypt_with_key(plain, *key);
  if (!sealed) return std::move(sealed).take_error();
  // Named by time first, so that files are restored in the order they were written.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%016lld-", static_cast<long long>(now));
  const std::filesystem::path target = *dir / (stamp + uuid_v4() + kSuffix);
  if (Status written = write_private_file(target, *sealed); !written) return std::move(written).take_error();
  remove_absorbed(s);
  return count;
}

void restore_held_live(PageEvents& events) {
  auto dir = held_dir();
  if (!dir) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(*dir, ec)) return;
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(*dir, ec))
    if (entry.path().extension() == kSuffix && !entry.path().filename().string().starts_with("."))
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    if (s.absorbed.count(path)) continue;
    auto sealed = read_whole_file(path);
    if (!sealed) continue;
    auto plain = try_decrypt_payload(*sealed);
    if (!plain) continue;  // sealed under a data key this sign-in does not hold
    WipeOnExit wipe_plain(*plain);
    Json held = Json::parse(*plain, nullptr, false);
    if (held.is_discarded() || !held.is_object()) {
      std::fprintf(stderr, "Lumivane: %s holds no live messages it can read; left as it is\n", path.c_str());
      continue;
    }
    events.restore(held);
    s.absorbed.insert(path);
  }
}

void forget_restored_live_once_saved(PageEvents& events) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.absorbed.empty() || events.restored_unsaved()) return;
  remove_absorbed(s);
}

}  // namespace lumivane
