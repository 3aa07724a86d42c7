#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace lumivane {

// The operating system's description of an error followed by its number:
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

// Writes `bytes` as the whole new content of `path`: a temporary file created with mode 0600 in
// the same folder is written, flushed to disk and renamed over the target, so a crash or a full
// disk never leaves a torn file. The folder must exist.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file. Missing files fail like any other read error.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Test seam: while set, a private write fails with ENOSPC once this many bytes are written.
void set_private_write_fault_for_tests(std::optional<std::size_t> fail_after_bytes);

}  // namespace lumivane
