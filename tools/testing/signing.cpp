/*
 * Loads Ed25519 keys through OpenSSL and uses them to sign JSON documents. Each way of making a
 * key ends in a shared handle that frees the OpenSSL object with its last copy. To sign, a
 * document is parsed, written in canonical form without its top-level signature, signed as bytes
 * and the result encoded in base64. That signature is then either returned alone or put into the
 * document. Failures come back as error texts in std::expected.
 */
#include "testing/signing.hpp"

#include "crypto/base64.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "text/hex.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <sstream>

namespace orvalis::testing {

namespace {

// Takes over the caller's reference, so the caller must not free the key afterwards. It does not
// test for null; callers do that first.
std::shared_ptr<evp_pkey_st> own(EVP_PKEY* key) {
    return {key, [](EVP_PKEY* k) { EVP_PKEY_free(k); }};
}

bool is_ed25519(const EVP_PKEY* key) { return EVP_PKEY_get_id(key) == EVP_PKEY_ED25519; }

}  // namespace

std::expected<SigningKey, std::string> SigningKey::from_pem(std::string_view pem) {
    // The BIO reads straight from the caller's bytes without copying them, so it must not outlive
    // this call.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) return std::unexpected(std::string("out of memory"));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (key == nullptr) return std::unexpected(std::string("not a PEM private key"));
    // Owned before the type check, so that a key of another type is freed on the early return.
    auto owned = own(key);
    if (!is_ed25519(key)) return std::unexpected(std::string("not an Ed25519 key"));
    return SigningKey(std::move(owned));
}

std::expected<SigningKey, std::string> SigningKey::from_pem_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(path.string() + ": cannot open");
    std::ostringstream text;
    // An empty file leaves an empty text here, which from_pem then refuses as not being a PEM
    // private key.
    text << in.rdbuf();
    auto key = from_pem(text.str());
    if (!key) return std::unexpected(path.string() + ": " + key.error());
    return key;
}

std::expected<SigningKey, std::string> SigningKey::from_seed(std::span<const std::uint8_t> seed) {
    if (seed.size() != 32) return std::unexpected(std::string("an Ed25519 seed is 32 bytes"));
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    if (key == nullptr) return std::unexpected(std::string("cannot build the key"));
    return SigningKey(own(key));
}

std::expected<std::array<std::uint8_t, 64>, std::string> SigningKey::sign(std::string_view message) const {
    std::array<std::uint8_t, 64> signature{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = signature.size();
    // The digest argument stays null because Ed25519 does its own hashing, and the message goes in
    // whole since OpenSSL offers no incremental signing for it. length enters as the buffer's size
    // and leaves as the bytes written, which must be 64.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        length != signature.size())
        return std::unexpected(std::string("Ed25519 signing failed"));
    return signature;
}

std::array<std::uint8_t, 32> SigningKey::public_key() const {
    std::array<std::uint8_t, 32> out{};
    std::size_t length = out.size();
    EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &length);
    return out;
}

std::array<std::uint8_t, 32> SigningKey::seed() const {
    std::array<std::uint8_t, 32> out{};
    std::size_t length = out.size();
    EVP_PKEY_get_raw_private_key(key_.get(), out.data(), &length);
    return out;
}

std::string SigningKey::public_key_hex() const { return core::hex_encode(public_key()); }

std::expected<std::string, std::string> document_signature(std::string_view json_text, const SigningKey& key) {
    auto document = json::parse(json_text);
    if (!document) return std::unexpected(document.error().text());
    // A signature over anything else could never be checked.
    if (!document->is_object()) return std::unexpected(std::string(kNotAnObjectText));
    // Leaving the member out means that signing a document again covers the same message as the
    // first time, whatever signature it already carries.
    auto message = json::write_canonical(*document, "signature");
    if (!message) return std::unexpected("number token not allowed in a signed document: " + message.error().token);
    auto signature = key.sign(*message);
    if (!signature) return std::unexpected(signature.error());
    return core::base64_encode(*signature);
}

std::expected<std::string, std::string> sign_document(std::string_view json_text, const SigningKey& key) {
    // Capturing the key by reference is enough, as the signer is called only before this returns.
    return sign_document_with(json_text, [&key](std::string_view message) { return key.sign(message); });
}

std::expected<std::string, std::string> sign_document_with(std::string_view json_text, const Signer& sign) {
    auto document = json::parse(json_text);
    if (!document) return std::unexpected(document.error().text());
    if (!document->is_object()) return std::unexpected(std::string(kNotAnObjectText));
    auto message = json::write_canonical(*document, "signature");
    if (!message) return std::unexpected("number token not allowed in a signed document: " + message.error().token);
    auto signed_bytes = sign(*message);
    if (!signed_bytes) return std::unexpected(signed_bytes.error());
    const std::string signature = core::base64_encode(*signed_bytes);

    // An old signature may stand anywhere in the text, so it is replaced in the parsed tree and
    // the whole document written anew, which gives up the original layout.
    if (document->as_object().contains("signature")) {
        document->as_map().set("signature", signature);
        return json::write_pretty(*document);
    }
    // The text parsed as an object, so its last brace closes the top level, even after a value
    // such as "}". For {"a":1 followed by a newline and the brace, out is cut back to {"a":1, the
    // newline is kept in tail, and the result is {"a":1,"signature":"..." with the newline and
    // brace after it.
    const std::size_t close = json_text.find_last_of('}');
    std::string out(json_text.substr(0, close));
    // Keep the document's own line layout: the member goes right after the
    // last value, before the whitespace that preceded the brace.
    std::size_t end = out.find_last_not_of(" \t\r\n");
    std::string tail = out.substr(end + 1);
    out.resize(end + 1);
    // In an empty object the last character kept is the opening brace, and a comma after it would
    // be invalid JSON.
    if (!document->as_object().empty()) out += ',';
    out += "\"signature\":";
    json::append_quoted(out, signature);
    out += tail;
    // Copies the closing brace and whatever followed it, such as a final newline.
    out += json_text.substr(close);
    return out;
}

}  // namespace orvalis::testing
