#pragma once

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

// A download's suggested name reduced to one safe leaf name: no folders, no leading dots, no
// control characters; an empty result becomes "download".
std::string safe_download_name(std::string_view suggested);

// `dir / name`, or `dir / "stem (2).ext"` and onwards when that name is taken.
std::filesystem::path unique_path(const std::filesystem::path& dir, const std::string& name);

// The folder a save dialog starts in when the page names none: the analyst's documents folder
// when one is set and exists, else the home folder. Either argument may be null.
std::filesystem::path default_save_folder(const char* documents_dir, const char* home_dir);

}  // namespace lumivane
