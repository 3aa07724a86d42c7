#pragma once

// The two sealed-file services of the secure store that the integration configuration uses.
#if __has_include("secure_store.h")
#include "secure_store.h"
#else
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace lumivane {
Status write_encrypted_file(const std::filesystem::path& path, std::string_view bytes);
Result<std::optional<std::string>> read_integration_config_raw(const std::filesystem::path& path);
}  // namespace lumivane
#endif
