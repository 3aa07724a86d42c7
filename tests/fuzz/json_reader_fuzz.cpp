// The strict JSON reader: never a crash, a hang or a stack overflow, whatever the text; what it
// takes, the writer writes and the reader takes back to the same text; the reader that lets a
// later key win takes everything the strict one takes, alike.
#include <cstdint>
#include <string_view>

#include "util/json.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = parse_json_strict(text);
  auto keep_last = parse_json_strict(text, [](const std::vector<std::string>&, const std::string&) { return false; });
  if (!strict.ok()) return 0;
  if (!keep_last.ok() || *keep_last != *strict) __builtin_trap();
  const std::string once = canonical_json(*strict);
  auto again = parse_json_strict(once);
  if (!again.ok() || canonical_json(*again) != once) __builtin_trap();
  (void)pretty_json(*strict);
  return 0;
}
