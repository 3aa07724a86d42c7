#pragma once

#include <span>
#include <string>

#include "shell/assets.h"
#include "util/result.h"

namespace lumivane {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Lumivane";
  int width = 1440, height = 900;
  int min_width = 1100, min_height = 700;
};

// What the application is built from: identity, the one window, the embedded page.
struct AppContext {
  std::string product_name = "Lumivane";
  std::string version;
  std::string description = "Lumivane \u2014 institutional digital protection review console";
  std::string app_id;
  WindowConfig window;
  std::span<const EmbeddedFile> files;
};

// Checks the identifier and that the page document is embedded and intact.
Result<AppContext> build_app_context(std::string app_id, std::span<const EmbeddedFile> files);

}  // namespace lumivane
