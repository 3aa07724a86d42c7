#pragma once

#include <string>
#include <string_view>

namespace lumivane {

// Removes leading and trailing Unicode White_Space characters. Invalid UTF-8 is left untouched.
std::string trim_white_space(std::string_view text);

// Full Unicode lower-casing (one code point may become several; final sigma by context).
std::string lower_case(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// UTF-8 decoding that replaces each maximal invalid subpart with U+FFFD, as the WHATWG
// Encoding Standard's decoder does. Valid text comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);
// The same appended to `out`, which grows once, by exactly the decoded size.
void append_utf8_lossy(std::string& out, std::string_view bytes);
// Makes `text` valid UTF-8 in place; valid text is neither copied nor changed.
void make_valid_utf8(std::string& text);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_on_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace lumivane
