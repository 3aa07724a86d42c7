#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace lumivane {

// One file of the page's build output, stored Brotli-compressed inside the program.
struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/index-1a2b.js"
  const unsigned char* data;
  std::size_t size;           // compressed
  std::size_t original_size;  // decompressed
};

// The files embedded when the program was built (generated from dist/).
std::span<const EmbeddedFile> embedded_files();

// The file served for a request path: "/" is the page document; no other path is rewritten.
const EmbeddedFile* find_embedded_file(std::span<const EmbeddedFile> files, std::string_view path);

// The file's bytes as the build wrote them.
Result<std::string> decompress_embedded_file(const EmbeddedFile& file);

// The Content-Type for a path, by its extension; unknown ones are served as bytes.
std::string_view mime_type_for(std::string_view path);

}  // namespace lumivane
