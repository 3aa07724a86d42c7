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
// the same folder is written, flushed to disk and renamed over the target, and the rename made
// durable, so a crash or a full disk never leaves a torn file. The folder must exist. The
// temporary file is named `.<name>.tmp-<uuid>` and locked while it is written.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` as the whole new content of `path` the same way (temporary file beside it,
// flushed, renamed into place), for files the analyst chooses: a failed write leaves the earlier
// file as it was. The new file keeps the mode of the one it replaces; a new one gets 0666 less the
// umask. A symbolic link at `path` keeps pointing where it did and its target is replaced. A
// target that may not be written, or a folder, fails as opening it for writing would.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files that `write_private_file` left in `dir` for the given target names
// when it was killed before its rename. Files still being written (locked) are left alone.
void remove_private_write_leftovers(const std::filesystem::path& dir,
                                    std::initializer_list<std::string_view> targets);

// Reads a whole file. Missing files fail like any other read error.
Result<std::string> read_whole_file(const std::filesystem::path& path);
// The whole file as UTF-8 text (the file-reading error text, also for bytes that are not UTF-8).
Result<std::string> read_text_file(const std::filesystem::path& path);
// The bytes as UTF-8 text, or the UTF-8 decoder's error text.
Result<std::string> utf8_text(std::string bytes);

// Creates the parent folder of `path` with its missing ancestors.
Status ensure_dir(const std::filesystem::path& path);
// True when the path's metadata can be read.
bool path_exists(const std::filesystem::path& path);
// Mode 0600 for an existing path; a missing path is left alone.
Status set_private_permissions(const std::filesystem::path& path);

// Test seam: while set, a private write or a `replace_file` fails with ENOSPC once this many
// bytes are written.
void set_private_write_fault_for_tests(std::optional<std::size_t> fail_after_bytes);
// Test seam: while set, flushing the folder after a rename fails with this error number.
void set_directory_sync_fault_for_tests(std::optional<int> error_number);

}  // namespace lumivane
