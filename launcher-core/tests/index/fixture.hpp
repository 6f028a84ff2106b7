#pragma once

// The full fixture index and the test key that signs it.

#include "crypto/ed25519.hpp"
#include "crypto/hex.hpp"
#include "testing/signing.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvalis::core::test {

inline std::filesystem::path fixture_path(const std::string& name) {
    return std::filesystem::path(ORVALIS_SOURCE_DIR) / "launcher-core/tests/index/fixtures" / name;
}

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(fixture_path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// RFC 8032, section 7.1, test 1: a key pair known to everyone, for tests only.
inline const testing::SigningKey& test_signing_key() {
    static const testing::SigningKey key =
        testing::SigningKey::from_seed(
            hex_decode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60").value())
            .value();
    return key;
}

inline const Ed25519PublicKey& test_public_key() {
    static const Ed25519PublicKey key = decode_public_key(test_signing_key().public_key()).value();
    return key;
}

// The full fixture as a publisher serves it: signed with the test key.
inline std::string signed_full_index() {
    return testing::sign_document(read_fixture("full_index.json"), test_signing_key()).value();
}

}  // namespace orvalis::core::test
