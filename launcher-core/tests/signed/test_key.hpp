#pragma once

// RFC 8032, section 7.1, test 1: a key pair known to everyone, for tests only.

#include "crypto/ed25519.hpp"
#include "crypto/hex.hpp"
#include "testing/signing.hpp"

#include <string_view>

namespace orvalis::core::test {

inline constexpr std::string_view kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr std::string_view kPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

inline const testing::SigningKey& signing_key() {
    static const testing::SigningKey key = testing::SigningKey::from_seed(hex_decode(kSeedHex).value()).value();
    return key;
}

// Decoded from the published bytes, so that no check rests on the signing tools alone.
inline const Ed25519PublicKey& public_key() {
    static const Ed25519PublicKey key = decode_public_key(hex_decode(kPublicHex).value()).value();
    return key;
}

}  // namespace orvalis::core::test
