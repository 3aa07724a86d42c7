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

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_on_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace lumivane
