#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumivane {

// The origin the embedded page is served from.
inline constexpr std::string_view kAppScheme = "lumivane";
inline constexpr std::string_view kAppOrigin = "lumivane://localhost";
inline constexpr std::string_view kAppStartUri = "lumivane://localhost/index.html";

// True for an address on the page's own origin (scheme and host exactly, any path).
bool is_app_uri(std::string_view uri);

// What a frame may load without leaving the page: its own origin and the browser's local
// documents (srcdoc, blob and data documents the page makes itself).
bool is_page_local_uri(std::string_view uri);

// The addresses the page may hand to the system's default handler: http, https, mailto, tel.
bool opener_allows(std::string_view url);

// The longest a download's name is made: room is left for " (n)" within a 255-byte file name.
inline constexpr std::size_t kDownloadNameBytes = 200;
// An extension up to this long (its dot included) is kept when a long name is shortened.
inline constexpr std::size_t kKeptExtensionBytes = 16;

// The longest start of `text` of at most `limit` bytes that ends between two whole characters
// (never inside a UTF-8 sequence, nor between a letter and its combining accent).
std::string_view whole_characters(std::string_view text, std::size_t limit);

// A download's suggested name reduced to one safe leaf name: no folders, no leading dots, no
// control characters, at most kDownloadNameBytes with its extension kept; an empty result
// becomes "download".
std::string safe_download_name(std::string_view suggested);

// `dir / name`, or `dir / "stem (2).ext"` and onwards when that name is taken.
std::filesystem::path unique_path(const std::filesystem::path& dir, const std::string& name);

// Why `folder` cannot take a file of `size` bytes, as the system words it ("Read-only file
// system (os error 30)", "No space left on device (os error 28)"); empty when it can. Found by
// writing such a file there and removing it again: a failed download names its cause so.
std::string download_folder_refusal(const std::filesystem::path& folder, std::uint64_t size);

// The folder a save dialog starts in when the page names none: the analyst's documents folder
// when one is set and exists, else the home folder. Either argument may be null.
std::filesystem::path default_save_folder(const char* documents_dir, const char* home_dir);

}  // namespace lumivane
