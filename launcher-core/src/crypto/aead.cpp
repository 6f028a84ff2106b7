/*
 * Seals and opens whole buffers with AES-256-GCM through OpenSSL's EVP interface. Both directions
 * check the lengths, set up a context of their own, feed the associated data, then the text, and
 * finish. They differ in when the tag moves: sealing reads it after the final step, opening must
 * set it before. Sealing reports failures as text, while opening reduces them to two kinds and
 * clears OpenSSL's error queue.
 */
#include "crypto/aead.hpp"

#include "crypto/openssl_error.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace orvalis::core {
namespace {

// Lets every early return below release the context.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// EVP takes lengths as int, so a size of 2147483648 would turn negative in the casts below.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

// Sets up AES-256-GCM with a 12-byte IV for `encrypt` (1) or decrypt (0).
bool init(EVP_CIPHER_CTX* ctx, int encrypt, const Aes256Key& key, const GcmNonce& nonce) {
    // The order matters: the IV length can be set only once the cipher is chosen, and must be set
    // before the nonce is read. The null cipher in the last call keeps the one already chosen.
    return EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) == 1 &&
           EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data(), encrypt) == 1;
}

bool feed_aad(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> associated) {
    // An empty span may hold a null pointer, and GCM gives the same tag for empty associated data
    // as for none.
    if (associated.empty()) return true;
    int len = 0;
    // A null output pointer marks the bytes as authenticated only, not encrypted.
    return EVP_CipherUpdate(ctx, nullptr, &len, associated.data(), static_cast<int>(associated.size())) == 1;
}

}  // namespace

// The caller must never use a nonce twice with the same key: in GCM that exposes relations between
// the plaintexts and allows forged tags.
std::expected<GcmSealed, CoreError> aes256gcm_seal(const Aes256Key& key, const GcmNonce& nonce,
                                                   std::span<const std::uint8_t> plaintext,
                                                   std::span<const std::uint8_t> associated) {
    if (!fits_int(plaintext.size()) || !fits_int(associated.size())) return failure("input too large");
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return failure(openssl_error_text("EVP_CIPHER_CTX_new"));
    if (!init(ctx.get(), 1, key, nonce) || !feed_aad(ctx.get(), associated))
        return failure(openssl_error_text("EVP_EncryptInit"));
    GcmSealed out;
    out.ciphertext.resize(plaintext.size());
    int len = 0;
    // With an empty plaintext len stays 0, and the tag still covers the associated data.
    if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out.ciphertext.data(), &len, plaintext.data(),
                                                static_cast<int>(plaintext.size())) != 1)
        return failure(openssl_error_text("EVP_EncryptUpdate"));
    // GCM is a stream mode: Final writes nothing, but it completes the tag.
    std::uint8_t scratch[kGcmTagSize];
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), scratch, &tail) != 1) return failure(openssl_error_text("EVP_EncryptFinal_ex"));
    if (tail != 0 || static_cast<std::size_t>(len) != plaintext.size())
        return failure("EVP_EncryptFinal_ex: unexpected output length");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), out.tag.data()) != 1)
        return failure(openssl_error_text("EVP_CTRL_GCM_GET_TAG"));
    return out;
}

std::expected<std::vector<std::uint8_t>, GcmOpenError> aes256gcm_open(const Aes256Key& key, const GcmNonce& nonce,
                                                                      std::span<const std::uint8_t> ciphertext,
                                                                      const GcmTag& tag,
                                                                      std::span<const std::uint8_t> associated) {
    // The error queue belongs to the thread, so entries left here could be taken for the cause of
    // a later, unrelated failure.
    auto cipher_failure = [] {
        ERR_clear_error();
        return std::unexpected(GcmOpenError::Cipher);
    };
    if (!fits_int(ciphertext.size()) || !fits_int(associated.size())) return cipher_failure();
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !init(ctx.get(), 0, key, nonce) || !feed_aad(ctx.get(), associated)) return cipher_failure();
    // Holds unverified bytes until the final step succeeds, so it must not leave this function
    // before then.
    std::vector<std::uint8_t> plain(ciphertext.size());
    int len = 0;
    if (!ciphertext.empty() &&
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1)
        return cipher_failure();
    // The API takes a non-const pointer, but only reads the tag.
    GcmTag expected = tag;
    // The final step compares against this tag, so it has to be in place by then.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), expected.data()) != 1)
        return cipher_failure();
    std::uint8_t scratch[kGcmTagSize];
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), scratch, &tail) != 1) {
        // Wipes the rejected plaintext before the vector gives its memory back.
        OPENSSL_cleanse(plain.data(), plain.size());
        ERR_clear_error();
        return std::unexpected(GcmOpenError::Authentication);
    }
    if (tail != 0 || static_cast<std::size_t>(len) != ciphertext.size()) return cipher_failure();
    return plain;
}

}  // namespace orvalis::core
