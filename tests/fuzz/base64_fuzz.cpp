// The strict Base64 decoder takes only canonical text: whatever it decodes encodes back to the
// very same text, and any bytes encode to a text that decodes back to them.
#include <cstdint>
#include <string_view>

#include "util/base64.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = base64_decode(text)) {
    if (base64_encode(*decoded) != text) __builtin_trap();
  }
  const std::string encoded = base64_encode(data, size);
  auto back = base64_decode(encoded);
  if (!back.ok() || *back != Bytes(data, data + size)) __builtin_trap();
  return 0;
}
