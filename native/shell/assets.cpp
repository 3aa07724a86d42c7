/*
 * Serves the page's embedded files: an exact path lookup yields a table entry, whose Brotli bytes
 * are then expanded in memory, while the Content-Type comes from the path text alone. The
 * functions share no state, and the entry returned points into the caller's table.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace lumivane {

const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files, std::string_view path) {
  // An empty path counts as "/" too.
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& f : files) {
    // An entry with null data is passed over, so its path reads as not found.
    if (f.data && path == f.path) return &f;
  }
  return nullptr;
}

Result<std::string> decompress_embedded_file(const EmbeddedFile& file) {
  std::string out(file.original_size, '\0');
  // In: the room in `out`; back: the bytes written. A longer stream fails for lack of room, a
  // shorter one by the size check.
  std::size_t size = out.size();
  auto status = BrotliDecoderDecompress(file.size, file.data, &size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.original_size)
    return fail(std::string("embedded file ") + file.path + " is damaged");
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // In "/v1.2/readme" the last dot (3) precedes the last slash (5), so it belongs to a directory.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  // `unsigned char` matters: `tolower` is undefined for negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace lumivane
