/*
 * Decodes hexadecimal text into bytes two digits at a time and stops at the first bad character
 * with an error that quotes it and gives its offset. The length is checked before any digit, so
 * the loop can read a pair without a bounds test, and text of odd length gets the length error
 * even if it also holds bad characters. Empty text decodes to an empty vector.
 */
#include "crypto/hex.hpp"

#include "text/hex.hpp"

#include <fmt/format.h>

namespace orvalis::core {

namespace {

// Two bytes are enough because the caller passes a single byte's value, at most 0xFF: 0xE9 becomes
// C3 A9.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The offending byte read as a character (its value as a code point) and
// quoted the way the message has always shown it: 'x', '\n', '\u{1f}'.
std::string quoted_char(unsigned char byte) {
    std::string out = "'";
    switch (byte) {
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        default:
            // Control characters, DEL and the soft hyphen (0xAD) would be invisible in the
            // message, so they are shown by number.
            if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F) || byte == 0xAD) {
                out += fmt::format("\\u{{{:x}}}", byte);
            } else {
                append_utf8(out, byte);
            }
    }
    out += "'";
    return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CoreError> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return failure("Odd number of digits");
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_value(text[i]);
        if (hi < 0) {
            return failure(fmt::format("Invalid character {} at position {}",
                                       quoted_char(static_cast<unsigned char>(text[i])), i));
        }
        int lo = hex_value(text[i + 1]);
        if (lo < 0) {
            return failure(fmt::format("Invalid character {} at position {}",
                                       quoted_char(static_cast<unsigned char>(text[i + 1])), i + 1));
        }
        // "a7" gives 10 and 7, and (10 << 4) | 7 is 0xA7.
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

}  // namespace orvalis::core
