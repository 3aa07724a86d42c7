#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace lumivane {

using Bytes = std::vector<unsigned char>;

// Standard alphabet with "=" padding.
std::string base64_encode(const unsigned char* data, std::size_t size);
// The same text appended to `out`.
void base64_append(std::string& out, const unsigned char* data, std::size_t size);
inline std::string base64_encode(const Bytes& data) { return base64_encode(data.data(), data.size()); }
inline std::string base64_encode(std::string_view data) {
  return base64_encode(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// Strict canonical decoding: standard alphabet only, padding required and exact, no white
// space, and the unused bits of the last symbol must be zero.
Result<Bytes> base64_decode(std::string_view text);

}  // namespace lumivane
