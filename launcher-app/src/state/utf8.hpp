#pragma once

#include <string>
#include <string_view>

namespace orvalis::app {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD, one per
// maximal ill-formed subpart.
std::string utf8_lossy(std::string_view bytes);

}  // namespace orvalis::app
