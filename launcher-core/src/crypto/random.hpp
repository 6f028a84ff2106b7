#pragma once

// The system's secure random source (OpenSSL's DRBG, seeded by the OS).

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace orvalis::core {

// Fills `out`; fails with the library's error text.
[[nodiscard]] std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

}  // namespace orvalis::core
