#include "util/base64.h"

#include <array>

namespace lumivane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol value by byte, -1 for bytes outside the alphabet. Sealed workspace texts run to
// megabytes, so decoding works by table and whole groups rather than symbol by symbol.
constexpr std::array<signed char, 256> kValues = [] {
  std::array<signed char, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  return t;
}();

int symbol_value(unsigned char c) { return kValues[c]; }

Error invalid_byte(unsigned char c, std::size_t offset) {
  return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

std::string base64_encode(const unsigned char* data, std::size_t size) {
  std::string out;
  base64_append(out, data, size);
  return out;
}

void base64_append(std::string& out, const unsigned char* data, std::size_t size) {
  const std::size_t start = out.size();
  out.resize(start + (size + 2) / 3 * 4);
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (size - i == 1) {
    unsigned v = data[i] << 16;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (size - i == 2) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
}

Result<Bytes> base64_decode(std::string_view text) {
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::size_t body = text.size() - pad;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  // Any byte outside the alphabet makes the OR of the group's values negative.
  for (std::size_t i = 0; i < body;) {
    if (i + 8 <= body &&
        (kValues[s[i]] | kValues[s[i + 1]] | kValues[s[i + 2]] | kValues[s[i + 3]] |
         kValues[s[i + 4]] | kValues[s[i + 5]] | kValues[s[i + 6]] | kValues[s[i + 7]]) >= 0) {
      i += 8;
      continue;
    }
    if (symbol_value(s[i]) < 0) return invalid_byte(s[i], i);
    ++i;
  }
  if (text.size() % 4 != 0) return fail("Invalid padding");
  if (pad > 0 && body % 4 < 2) return fail("Invalid padding");

  const std::size_t groups = body / 4, rest = body % 4;
  Bytes out(groups * 3 + (rest ? rest - 1 : 0));
  unsigned char* o = out.data();
  for (std::size_t g = 0; g < groups; ++g, s += 4) {
    unsigned v = (unsigned(kValues[s[0]]) << 18) | (unsigned(kValues[s[1]]) << 12) |
                 (unsigned(kValues[s[2]]) << 6) | unsigned(kValues[s[3]]);
    *o++ = static_cast<unsigned char>(v >> 16);
    *o++ = static_cast<unsigned char>(v >> 8);
    *o++ = static_cast<unsigned char>(v);
  }
  // A final group of two or three symbols carries one or two bytes; its leftover bits must be
  // zero, or two texts would decode alike.
  if (rest) {
    unsigned acc = 0;
    for (std::size_t k = 0; k < rest; ++k) acc = (acc << 6) | unsigned(kValues[s[k]]);
    const int bits = static_cast<int>(rest * 6 % 8);
    if ((acc & ((1u << bits) - 1)) != 0) {
      std::size_t last = body - 1;
      return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
                  ", offset " + std::to_string(last) + ".");
    }
    acc >>= bits;
    for (std::size_t k = rest - 1; k-- > 0;) *o++ = static_cast<unsigned char>(acc >> (8 * k));
  }
  return out;
}

}  // namespace lumivane
