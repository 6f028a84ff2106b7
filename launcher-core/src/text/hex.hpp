#pragma once

// Hexadecimal digits: digests, keys, JSON's \u00XX escapes and the server
// list's UUIDs write theirs here (lowercase), and read them here (either
// case). Reading a whole hex text, with the texts of its faults, is
// crypto/hex.hpp's hex_decode.

#include <cstdint>
#include <span>
#include <string>

namespace orvalis::core {

// The digit of the low four bits of `value`.
constexpr char hex_digit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

// The value of a digit of either case; -1 for any other byte.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits a byte, the high half first.
inline std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(hex_digit(b >> 4));
        out.push_back(hex_digit(b));
    }
    return out;
}

}  // namespace orvalis::core
