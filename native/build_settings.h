#pragma once

#include <filesystem>
#include <string>

namespace lumivane {

// The build configuration's settings, readable from any thread. Tests may replace them.
struct BuildSettings {
  std::string app_id;
  std::filesystem::path project_dir;  // where scripts/ and .hermes/skills lie
  std::string hosted_gateway_url;
  std::string nim_endpoint;
  std::string default_gateway_key;
};

BuildSettings build_settings();
void override_build_settings(BuildSettings settings);

// The project directory of the build settings, "." when it is empty.
std::filesystem::path project_root();

}  // namespace lumivane
