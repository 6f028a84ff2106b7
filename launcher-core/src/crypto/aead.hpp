#pragma once

// AES-256-GCM with a 12-byte nonce and a 16-byte tag.

#include "errors/errors.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvalis::core {

inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

using Aes256Key = std::array<std::uint8_t, kAes256KeySize>;
using GcmNonce = std::array<std::uint8_t, kGcmNonceSize>;
using GcmTag = std::array<std::uint8_t, kGcmTagSize>;

struct GcmSealed {
    std::vector<std::uint8_t> ciphertext;  // as long as the plaintext
    GcmTag tag{};
};

// Encrypts and authenticates; fails with the cipher library's error text as a Message.
std::expected<GcmSealed, CoreError> aes256gcm_seal(const Aes256Key& key, const GcmNonce& nonce,
                                                   std::span<const std::uint8_t> plaintext,
                                                   std::span<const std::uint8_t> associated = {});

enum class GcmOpenError {
    Authentication,  // the tag does not verify: damaged data or another key
    Cipher,          // the cipher library itself failed
};

// Verifies the tag and decrypts. Nothing of the plaintext is handed out
// unless the tag verifies.
std::expected<std::vector<std::uint8_t>, GcmOpenError> aes256gcm_open(const Aes256Key& key, const GcmNonce& nonce,
                                                                      std::span<const std::uint8_t> ciphertext,
                                                                      const GcmTag& tag,
                                                                      std::span<const std::uint8_t> associated = {});

}  // namespace orvalis::core
