#pragma once

// Reading hexadecimal text (digests, keys); writing it is text/hex.hpp's.

#include "errors/errors.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

// Accepts upper- and lowercase digits. The error (a Message) names the fault:
// "Odd number of digits" or "Invalid character 'x' at position 3"
// (the position is a byte offset; the character is quoted with escapes).
std::expected<std::vector<std::uint8_t>, CoreError> hex_decode(std::string_view text);

}  // namespace orvalis::core
