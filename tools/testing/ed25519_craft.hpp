#pragma once

// Ed25519 signatures with a chosen R, for tests of the verifier's rules: R is
// compared as bytes, small-order points are allowed, and no cofactor is
// applied. Each signature is made with the key's own secret scalar a, so the
// equations hold exactly as described.

#include "testing/signing.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvalis::testing {

enum class CraftedR {
    Identity,              // R = the neutral point, s = k·a: [s]B = R + [k]A holds
    IdentityNonCanonical,  // the same point written with y = p + 1 (not reduced); s = k·a for those bytes
    OrderEight,            // R = a point of order 8, s = k·a: only [8][s]B = [8]R + [8][k]A holds
    MixedOrder,            // R = [r]B + that point, s = r + k·a: again only the cofactored equation holds
    ChosenNonce,           // R = [r]B, s = r + k·a: an ordinary valid signature (checks the arithmetic above)
};

// k = SHA-512(R || A || message) reduced modulo the group order.
std::expected<std::array<std::uint8_t, 64>, std::string> crafted_signature(const SigningKey& key,
                                                                           std::string_view message, CraftedR r);

// A Signer for sign_document_with.
Signer crafted_signer(const SigningKey& key, CraftedR r);

// Encodings of small-order points.
inline constexpr std::string_view kIdentityPointHex =
    "0100000000000000000000000000000000000000000000000000000000000000";
inline constexpr std::string_view kOrderEightPointHex =
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05";

}  // namespace orvalis::testing
