#include "shell/policy.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace lumivane {
namespace {

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  // "lumivane://localhost.evil/" or "lumivane://localhost:80/" are other origins.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool is_page_local_uri(std::string_view uri) {
  // No "about:blank": for the top frame it would be a blank window in place of the page.
  return is_app_uri(uri) || uri == "about:srcdoc" ||
         starts_with_ci(uri, "blob:lumivane://localhost/") || starts_with_ci(uri, "data:");
}

bool opener_allows(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kPrefixes{"http://", "https://", "mailto:", "tel:"};
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return false;
  for (auto prefix : kPrefixes) {
    if (url.starts_with(prefix) && url.size() > prefix.size()) return true;
  }
  return false;
}

std::string safe_download_name(std::string_view suggested) {
  // Only the last path component counts, whichever separator the page used.
  auto cut = suggested.find_last_of("/\\");
  if (cut != std::string_view::npos) suggested = suggested.substr(cut + 1);
  std::string name;
  for (unsigned char c : suggested) {
    if (c < 0x20 || c == 0x7f || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
        c == '>' || c == '|')
      name += '_';
    else
      name += static_cast<char>(c);
  }
  std::size_t start = name.find_first_not_of(". ");
  name = start == std::string::npos ? std::string() : name.substr(start);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.size() > 200) {  // room for " (n)" within a 255-byte leaf
    std::size_t cut_at = 200;
    // Cut before a whole character, never inside a UTF-8 sequence.
    while (cut_at > 0 && (static_cast<unsigned char>(name[cut_at]) & 0xC0) == 0x80) --cut_at;
    name.resize(cut_at);
  }
  return name.empty() ? "download" : name;
}

std::filesystem::path unique_path(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::path candidate = dir / name;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  std::filesystem::path leaf(name);
  std::string stem = leaf.stem().string();
  std::string ext = leaf.extension().string();
  for (int n = 2;; ++n) {
    candidate = dir / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

std::filesystem::path default_save_folder(const char* documents_dir, const char* home_dir) {
  std::error_code ec;
  if (documents_dir && *documents_dir && std::filesystem::is_directory(documents_dir, ec)) return documents_dir;
  return home_dir ? std::filesystem::path(home_dir) : std::filesystem::path();
}

}  // namespace lumivane
