#pragma once

#include <gtk/gtk.h>

#include <memory>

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

// Where the web view keeps local storage between runs, created owner-only.
Result<std::string> prepare_private_dir(const std::string& path);

}  // namespace lumivane
