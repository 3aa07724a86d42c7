/*
 * Checks, repairs, trims, lower-cases and cuts UTF-8 held in byte strings, keeping no state
 * between calls. Repair rests on one walker that splits the input into pieces; appending runs it
 * twice, first to measure and then to copy. Validation and trimming step through code points with
 * ICU macros, which report an ill-formed sequence as a negative value. These count in int32_t, so
 * a text has to stay below 2 GiB.
 */
#include "util/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace lumivane {
namespace {

// The Unicode White_Space property (PropList.txt), 25 code points.
bool is_white_space(UChar32 c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Walks `in` and hands each well-formed sequence (as bytes) or U+FFFD for each maximal invalid
// subpart to `put`.
template <class Put>
void walk_utf8_lossy(std::string_view in, Put put) {
  std::size_t i = 0;
  while (i < in.size()) {
    // Runs of ASCII go out in one piece.
    std::size_t ascii = i;
    while (ascii < in.size() && static_cast<unsigned char>(in[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      put(in.substr(i, ascii - i));
      i = ascii;
      continue;
    }
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    // E0 and F0 raise the lower bound to refuse overlong forms, ED lowers the upper one to refuse
    // surrogates, and F4 does so to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      put(kReplacement);
      ++i;
      continue;
    }
    // Counts the bytes accepted so far. The byte that breaks a sequence is not consumed but looked
    // at again as a possible start: E2 82 41 stops at j = 2 and gives one U+FFFD, then "A".
    std::size_t j = 1;
    for (; j < len && i + j < in.size(); ++j) {
      const auto d = static_cast<unsigned char>(in[i + j]);
      if (d < (j == 1 ? lo : 0x80) || d > (j == 1 ? hi : 0xBF)) break;
    }
    put(j == len ? in.substr(i, len) : kReplacement);
    i += j;
  }
}

}  // namespace

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  std::size_t size = 0;
  walk_utf8_lossy(bytes, [&](std::string_view piece) { size += piece.size(); });
  // May move the buffer, so `bytes` must not point into `out`.
  out.reserve(out.size() + size);
  walk_utf8_lossy(bytes, [&](std::string_view piece) { out.append(piece); });
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  append_utf8_lossy(out, bytes);
  return out;
}

void make_valid_utf8(std::string& text) {
  if (!is_valid_utf8(text)) text = decode_utf8_lossy(text);
}

std::string trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < len) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0 || !is_white_space(c)) break;
    start = i;
  }
  int32_t end = len;
  // Text that is all white space arrives with start == len, skips this loop and comes back empty.
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(s, start, i, c);
    if (c < 0 || !is_white_space(c)) break;
    end = i;
  }
  return std::string(text.substr(start, end - start));
}

std::string lower_case(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language: "I" becomes "i" even on a
  // Turkish system.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

std::string_view cut_on_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out; while it is a continuation byte, the cut would split a
  // character. With C3 A9 and a limit of 1, end drops to 0 and the result is empty.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace lumivane
