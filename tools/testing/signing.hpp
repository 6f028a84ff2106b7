#pragma once

// Signing of JSON documents for tests, fixtures and the community server: the
// publisher's side of the launcher's signed-document check.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace orvalis::testing {

// An Ed25519 private key. Copies share the key.
class SigningKey {
public:
    // A PEM "PRIVATE KEY" block as `openssl genpkey -algorithm ed25519` writes it.
    static std::expected<SigningKey, std::string> from_pem(std::string_view pem);
    static std::expected<SigningKey, std::string> from_pem_file(const std::filesystem::path& path);
    // The 32-byte private seed of RFC 8032.
    static std::expected<SigningKey, std::string> from_seed(std::span<const std::uint8_t> seed);

    std::expected<std::array<std::uint8_t, 64>, std::string> sign(std::string_view message) const;
    std::array<std::uint8_t, 32> public_key() const;
    // The 32-byte private seed.
    std::array<std::uint8_t, 32> seed() const;
    std::string public_key_hex() const;

private:
    explicit SigningKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> key_;
};

inline constexpr std::string_view kNotAnObjectText = "a signed document is a JSON object";

// The base64 signature of the document's canonical form (its top-level
// "signature" member left out). Fails when the text is not a JSON object or
// has a number token that the canonical form refuses.
std::expected<std::string, std::string> document_signature(std::string_view json_text, const SigningKey& key);

// The document with its signature. A document without a top-level
// "signature" member keeps its bytes and gets the member added before its
// closing brace; one that has it is written again in the pretty layout with
// the member replaced. The text must be a JSON object.
std::expected<std::string, std::string> sign_document(std::string_view json_text, const SigningKey& key);

// The same with signatures made by `sign` over the canonical form (crafted
// signatures, see ed25519_craft.hpp).
using Signer = std::function<std::expected<std::array<std::uint8_t, 64>, std::string>(std::string_view message)>;
std::expected<std::string, std::string> sign_document_with(std::string_view json_text, const Signer& sign);

}  // namespace orvalis::testing
