#pragma once

// Test vectors are written as hexadecimal text; the tests take them as bytes.

#include "crypto/hex.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvalis::core::test {

// The bytes of `hex`, which must be well formed.
inline std::vector<std::uint8_t> unhex(std::string_view hex) { return hex_decode(hex).value(); }

}  // namespace orvalis::core::test
