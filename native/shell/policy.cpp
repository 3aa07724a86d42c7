#include "shell/policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "util/files.h"
#include "util/random.h"

namespace lumivane {
namespace {

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// The code point that starts at `at` and its length in bytes; a byte that starts no well-formed
// sequence stands for itself.
char32_t code_point_at(std::string_view s, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (at + length > s.size()) length = 1;
  if (length == 1) return lead;
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      length = 1;
      return lead;
    }
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return c;
}

// Marks that belong to the character before them: combining accents, variation selectors, skin
// tones and the joiner of emoji sequences.
bool joins_the_previous(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
         (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0100 && c <= 0xE01EF) || c == 0x200D;
}

}  // namespace

std::string_view whole_characters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = 0;
  char32_t previous = 0;
  for (std::size_t at = 0, length = 0; at <= limit; at += length) {
    const char32_t c = code_point_at(text, at, length);
    // A cut before an accent or a joiner, or after a joiner, would split one character.
    if (!joins_the_previous(c) && previous != 0x200D) cut = at;
    previous = c;
  }
  return text.substr(0, cut);
}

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
  if (name.size() > kDownloadNameBytes) {
    // The extension stays: a long case title shortens the stem, never the ".json".
    std::string extension;
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= kKeptExtensionBytes)
      extension = name.substr(dot);
    std::string stem(whole_characters(std::string_view(name).substr(0, name.size() - extension.size()),
                                      kDownloadNameBytes - extension.size()));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
    name = stem.empty() ? std::string() : stem + extension;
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

std::string download_folder_refusal(const std::filesystem::path& folder, std::uint64_t size) {
  const std::filesystem::path probe = folder / (".lumivane-download-check-" + uuid_v4());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return os_error_text(errno);
  // Written, not only reserved: some file systems take a reservation they cannot fill.
  static const std::string kZeros(64 * 1024, '\0');
  int err = 0;
  for (std::uint64_t left = std::max<std::uint64_t>(size, 1); left > 0 && err == 0;) {
    const ssize_t n = ::write(fd, kZeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kZeros.size())));
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) left -= static_cast<std::uint64_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return err == 0 ? std::string() : os_error_text(err);
}

std::filesystem::path default_save_folder(const char* documents_dir, const char* home_dir) {
  std::error_code ec;
  if (documents_dir && *documents_dir && std::filesystem::is_directory(documents_dir, ec)) return documents_dir;
  return home_dir ? std::filesystem::path(home_dir) : std::filesystem::path();
}

}  // namespace lumivane
