/*
 * Holds one process-wide set of settings, filled from the build's macros on first use. Readers get
 * a copy made under the mutex, so a later override does not change what they hold.
 */
#include "build_settings.h"

#include <mutex>

#include "build_config.h"

namespace lumivane {
namespace {

std::mutex g_mutex;

// Callers must hold g_mutex for as long as they use the reference.
BuildSettings& current() {
  static BuildSettings s{LUMIVANE_APP_ID, LUMIVANE_PROJECT_DIR, LUMIVANE_HOSTED_GATEWAY_URL,
                         LUMIVANE_NIM_ENDPOINT, LUMIVANE_DEFAULT_GATEWAY_KEY};
  return s;
}

}  // namespace

BuildSettings build_settings() {
  std::lock_guard lock(g_mutex);
  return current();
}

void override_build_settings(BuildSettings settings) {
  std::lock_guard lock(g_mutex);
  current() = std::move(settings);
}

std::filesystem::path project_root() {
  std::filesystem::path dir = build_settings().project_dir;
  return dir.empty() ? std::filesystem::path(".") : dir;
}

}  // namespace lumivane
