#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD, one per
// maximal ill-formed subpart.
std::string utf8_lossy(std::string_view bytes);

// The text without the characters of Unicode's White_Space property at
// either end (the ASCII ones and U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000), as an editor or a copy from a web
// page may leave them.
std::string_view trim_unicode_space(std::string_view s);

// The pieces of `s` between runs of White_Space characters (the same set);
// leading, trailing and repeated white space give no empty piece.
std::vector<std::string_view> split_unicode_space(std::string_view s);

// True when the text holds a control character: a byte below 0x20, 0x7F, or
// a C1 control U+0080-U+009F (UTF-8 C2 80 .. C2 9F).
bool has_control_character(std::string_view s);

}  // namespace orvalis::core
