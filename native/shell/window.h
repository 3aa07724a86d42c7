#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/bridge.h"
#include "shell/context.h"

namespace lumivane {

struct WindowOptions {
  bool automation = false;
  std::string web_data_dir, web_cache_dir;
};

// Creates the window "main" with its web view on the embedded page, wires the page bridge to
// `target` (whose event sink and plugins it completes) and shows it.
GtkWindow* create_main_window(GtkApplication* app, const AppContext& context, const WindowOptions& options,
                              std::shared_ptr<PageCallTarget> target);

// What the window's "desk stopped" message says once the page has ended `times_ended` times in a
// short time and loads again by itself in `pause_s` seconds, in English and Portuguese.
std::string desk_stopped_detail(unsigned times_ended, unsigned pause_s);

// The program's end is near: seals the live messages the shell holds for the next sign-in. When
// they cannot be kept, `may_ask` asks the analyst first (with their number) and answers false
// when the analyst stays; otherwise it says on standard error how many were lost.
bool keep_held_live_at_end(GtkWindow* window, bool may_ask);

// Where the web view keeps local storage between runs, created owner-only.
Result<std::string> prepare_private_dir(const std::string& path);

}  // namespace lumivane
