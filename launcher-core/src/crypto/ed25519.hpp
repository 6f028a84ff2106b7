#pragma once

// Ed25519 public keys and signature verification (RFC 8032).

#include "errors/errors.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace orvalis::core {

// A public key that decoded to a point of the curve: its 32-byte encoding and
// the point's affine coordinates (little-endian, fully reduced).
struct Ed25519PublicKey {
    std::array<std::uint8_t, 32> bytes{};
    std::array<std::uint8_t, 32> x{};
    std::array<std::uint8_t, 32> y{};
    friend bool operator==(const Ed25519PublicKey&, const Ed25519PublicKey&) = default;
};

// BadPublicKey unless `encoded` is 32 bytes that decompress to a curve point
// (RFC 8032, 5.1.3: y below p, x recoverable, no "negative zero" x).
std::expected<Ed25519PublicKey, SignError> decode_public_key(std::span<const std::uint8_t> encoded);

// RFC 8032 verification without cofactor: s must be below the group order,
// R is compared as bytes with the encoding of [s]B - [k]A. False for any
// signature that is not exactly 64 bytes.
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, std::span<const std::uint8_t> signature64);

}  // namespace orvalis::core
