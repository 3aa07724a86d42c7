#include "util/paths.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "util/files.h"

namespace lumivane {
namespace {

// The first time this process meets a data directory, it clears what a writer killed between
// its write and its rename left there; those files would otherwise stay for good.
void clear_write_leftovers_once(const std::filesystem::path& dir) {
  static std::mutex mutex;
  static std::set<std::string> cleared;
  std::lock_guard lock(mutex);
  if (!cleared.insert(dir.string()).second) return;
  remove_private_write_leftovers(dir, {"auth.json", "data-key.enc", "integrations.json", "vault.enc"});
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

Result<std::filesystem::path> lumivane_dir() {
  auto home = home_dir();
  if (!home) return fail("Cannot resolve home directory");
  std::filesystem::path dir = *home / ".lumivane";
  clear_write_leftovers_once(dir);
  return dir;
}

}  // namespace lumivane
