/*
 * Checks AES-256-GCM sealing and opening in two ways. The table test compares both directions with
 * published results, so an error that seal and open share cannot cancel itself out. The fixture
 * tests seal one short message without associated data, change a single input of the open call,
 * and expect the Authentication error each time.
 */
#include "crypto/aead.hpp"

#include "crypto/crypto_test_support.hpp"
#include "testing/core_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {
namespace {

using test::unhex;

// The copy runs over the decoded bytes, not over N, so h must decode to at most N bytes; a shorter
// text leaves zeros at the end.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view h) {
    auto v = unhex(h);
    std::array<std::uint8_t, N> a{};
    std::copy(v.begin(), v.end(), a.begin());
    return a;
}

// Every field but name is hex text, decoded inside the test. The plaintext of with_aad is 60
// bytes, so its last block holds only 12 of 16 bytes.
struct GcmVector {
    const char* name;
    const char* key;
    const char* nonce;
    const char* plain;
    const char* aad;
    const char* cipher;
    const char* tag;
};

// The AES-256 cases of the published GCM test vectors (13, 14 and 16).
const GcmVector kGcmVectors[] = {
    {"empty", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
     "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"one_block", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"with_aad", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(Aes256Gcm, SealAndOpenMatchPublishedVectors) {
    for (const auto& v : kGcmVectors) {
        // Adds the vector's name to any failure below, since all vectors share the same lines.
        SCOPED_TRACE(v.name);
        auto key = fixed<kAes256KeySize>(v.key);
        auto nonce = fixed<kGcmNonceSize>(v.nonce);
        auto plain = unhex(v.plain);
        auto aad = unhex(v.aad);
        auto sealed = aes256gcm_seal(key, nonce, plain, aad);
        // Stops the test here on failure, because the lines below dereference the result.
        ASSERT_TRUE(sealed) << sealed.error();
        EXPECT_EQ(sealed->ciphertext, unhex(v.cipher));
        EXPECT_EQ(sealed->tag, fixed<kGcmTagSize>(v.tag));
        auto opened = aes256gcm_open(key, nonce, sealed->ciphertext, sealed->tag, aad);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, plain);
    }
}

class Aes256GcmTamper : public ::testing::Test {
protected:
    Aes256Key key = fixed<kAes256KeySize>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    GcmNonce nonce = fixed<kGcmNonceSize>("0a0b0c0d0e0f101112131415");
    std::vector<std::uint8_t> plain = unhex("7b2261223a317d0a68656c6c6f");
    // Members are initialised in the order they are declared, so this one must stay below key,
    // nonce and plain. GoogleTest builds a new fixture for each test, so no change carries over.
    GcmSealed sealed = *aes256gcm_seal(key, nonce, plain);
};

TEST_F(Aes256GcmTamper, EveryFlippedCiphertextOrTagByteFailsAuthentication) {
    for (std::size_t i = 0; i < sealed.ciphertext.size(); ++i) {
        // A new copy each round keeps exactly one byte wrong; flipping in place would pile up the
        // changes.
        auto c = sealed.ciphertext;
        c[i] ^= 0x01;
        EXPECT_EQ(aes256gcm_open(key, nonce, c, sealed.tag).error(), GcmOpenError::Authentication) << i;
    }
    // Walking the whole tag shows that each of its bytes is compared, which a check of a shortened
    // tag would not pass.
    for (std::size_t i = 0; i < kGcmTagSize; ++i) {
        auto t = sealed.tag;
        t[i] ^= 0x80;
        EXPECT_EQ(aes256gcm_open(key, nonce, sealed.ciphertext, t).error(), GcmOpenError::Authentication) << i;
    }
}

TEST_F(Aes256GcmTamper, OtherKeyNonceOrAssociatedDataFailsAuthentication) {
    auto other_key = key;
    other_key[31] ^= 1;
    auto other_nonce = nonce;
    other_nonce[0] ^= 1;
    // The message was sealed with no associated data, so supplying these three bytes must break
    // the tag although key, nonce and ciphertext are right.
    const std::uint8_t aad[] = {1, 2, 3};
    EXPECT_EQ(aes256gcm_open(other_key, nonce, sealed.ciphertext, sealed.tag).error(), GcmOpenError::Authentication);
    EXPECT_EQ(aes256gcm_open(key, other_nonce, sealed.ciphertext, sealed.tag).error(), GcmOpenError::Authentication);
    EXPECT_EQ(aes256gcm_open(key, nonce, sealed.ciphertext, sealed.tag, aad).error(), GcmOpenError::Authentication);
}

TEST_F(Aes256GcmTamper, TruncatedCiphertextFailsAuthentication) {
    auto c = sealed.ciphertext;
    // Leaves 12 of the 13 bytes. GCM encrypts as a stream, so the rest would still decrypt to a
    // readable prefix; only the tag, which covers the ciphertext and its length, reveals the cut.
    c.pop_back();
    EXPECT_EQ(aes256gcm_open(key, nonce, c, sealed.tag).error(), GcmOpenError::Authentication);
}

}  // namespace
}  // namespace orvalis::core
