#pragma once

// Base64 in the standard alphabet with padding (RFC 4648, section 4).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Only the canonical form is accepted: length a multiple of four, '=' only as
// the last one or two characters of the text, the unused bits of the last
// symbol zero, and no other character at all (no whitespace, no line breaks,
// no URL-safe alphabet). Answers none for anything else.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace orvalis::core
