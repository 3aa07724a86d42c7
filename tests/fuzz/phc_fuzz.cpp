// The PHC string parser reads whatever an account file holds: never a crash or a hang, and a salt
// it hands on is made of PHC symbols only.
#include <cstdint>
#include <string_view>

#include "store/crypto.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_phc(text);
  if (parsed.ok() && parsed->salt) {
    for (char c : *parsed->salt) {
      const bool symbol = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '+' || c == '/' || c == '.' || c == '-';
      if (!symbol) __builtin_trap();
    }
  }
  return 0;
}
