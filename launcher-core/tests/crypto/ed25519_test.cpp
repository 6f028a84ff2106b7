/*
 * Decodes public keys and verifies Ed25519 signatures against published vectors, then against
 * altered copies of them that must fail. The vector table is the shared source: a test takes a
 * row, turns its hex into bytes, decodes the key and passes key, message and signature to the
 * verifier. The last tests stop at decoding and fix which 32-byte strings count as a key. Byte
 * strings here are little-endian, as the algorithm defines them.
 */
#include "crypto/ed25519.hpp"
#include "text/hex.hpp"

#include "crypto/crypto_test_support.hpp"

#include <gtest/gtest.h>

namespace orvalis::core {
namespace {

using test::unhex;

// The verifier takes its message as text, so the bytes are copied one for one into a string; the
// empty hex of the first vector gives an empty message.
std::string text_of(std::string_view hex) {
    auto b = unhex(hex);
    return {b.begin(), b.end()};
}

// All three fields are hex: 64 digits for the key, 128 for the signature, and any even number for
// the message. The views point at string literals, so they outlive every test.
struct Ed25519Vector {
    std::string_view public_key;
    std::string_view message;
    std::string_view signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
constexpr Ed25519Vector kEd25519Vectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "55141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "027beceea1ec40a"},
};

TEST(Ed25519, RfcVectorsVerify) {
    for (const auto& v : kEd25519Vectors) {
        auto key = decode_public_key(unhex(v.public_key));
        ASSERT_TRUE(key) << v.public_key;
        EXPECT_TRUE(ed25519_verify(*key, text_of(v.message), unhex(v.signature))) << v.public_key;
    }
}

// Changes one input at a time and keeps the other two from the same vector, so each refusal has a
// single cause: the message, the signature, then the key.
TEST(Ed25519, ChangedMessageOrSignatureFails) {
    const auto& v = kEd25519Vectors[2];
    auto key = decode_public_key(unhex(v.public_key)).value();
    EXPECT_FALSE(ed25519_verify(key, text_of("af83"), unhex(v.signature)));
    auto sig = unhex(v.signature);
    // Byte 5 lies in the first half of the signature, which encodes the point R; here 0xec becomes
    // 0xed. The scalar in bytes 32 to 63 stays as it was, so its range check cannot be what
    // refuses this.
    sig[5] ^= 1;
    EXPECT_FALSE(ed25519_verify(key, text_of(v.message), sig));
    auto other = decode_public_key(unhex(kEd25519Vectors[1].public_key)).value();
    EXPECT_FALSE(ed25519_verify(other, text_of(v.message), unhex(v.signature)));
}

// Tries 63 bytes, then 65. This vector's signature ends in 0x00, so after the two pushes the first
// 64 bytes are the valid signature again and only the extra byte is wrong. A verifier that ignored
// trailing bytes would accept it.
TEST(Ed25519, SignatureOfWrongLengthFails) {
    const auto& v = kEd25519Vectors[1];
    auto key = decode_public_key(unhex(v.public_key)).value();
    auto sig = unhex(v.signature);
    sig.pop_back();
    EXPECT_FALSE(ed25519_verify(key, text_of(v.message), sig));
    sig.push_back(0x00);
    sig.push_back(0x00);
    EXPECT_FALSE(ed25519_verify(key, text_of(v.message), sig));
}

// s + L satisfies the verification equation as well as s does; only the
// range check refuses it.
TEST(Ed25519, ScalarPlusGroupOrderFails) {
    // The group order L, low byte first; the final 0x10 is the bit worth 2^252.
    const auto l = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    for (const auto& v : kEd25519Vectors) {
        auto key = decode_public_key(unhex(v.public_key)).value();
        auto sig = unhex(v.signature);
        unsigned carry = 0;
        // Adds L to the scalar byte by byte from the low end. In the first vector byte 32 is 0x5f,
        // and 0x5f + 0xed = 0x14c, so 0x4c is stored and 1 is carried into the next byte.
        for (std::size_t i = 0; i < 32; ++i) {
            unsigned sum = sig[32 + i] + l[i] + carry;
            sig[32 + i] = static_cast<std::uint8_t>(sum);
            carry = sum >> 8;
        }
        // A valid s is below L, so s + L stays below 2^254 and fits in 32 bytes. A carry left over
        // would mean the sum was cut short and the case no longer tested s + L.
        ASSERT_EQ(carry, 0u);
        EXPECT_FALSE(ed25519_verify(key, text_of(v.message), sig));
    }
}

TEST(Ed25519, TopBitOfScalarFails) {
    const auto& v = kEd25519Vectors[0];
    auto key = decode_public_key(unhex(v.public_key)).value();
    auto sig = unhex(v.signature);
    // Turns the last byte from 0x0b into 0x8b, which adds 2^255 to the scalar and puts it far
    // above L.
    sig[63] |= 0x80;
    EXPECT_FALSE(ed25519_verify(key, text_of(v.message), sig));
}

TEST(Ed25519, DecodesTheBasePoint) {
    // The base point has y = 4/5. The top bit of the last byte carries the sign of x and is clear
    // here, so decoding must pick the even root: x below starts with the low byte 0x1a.
    auto key = decode_public_key(unhex("5866666666666666666666666666666666666666666666666666666666666666"));
    ASSERT_TRUE(key);
    EXPECT_EQ(hex_encode(key->x), "1ad5258f602d56c9b2a7259560c72c695cdcd6fd31e2a4c0fe536ecdd3366921");
    EXPECT_EQ(hex_encode(key->y), "5866666666666666666666666666666666666666666666666666666666666666");
}

TEST(Ed25519, RefusesKeysThatAreNotPoints) {
    const SignError bad{SignErrorKind::BadPublicKey, {}};
    const std::string_view cases[] = {
        // 31 and 33 bytes
        "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f70751",
        "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a00",
        // y = 2 has no x on the curve
        "0200000000000000000000000000000000000000000000000000000000000000",
        // y = p and y = 2^255 - 1: not reduced
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        // y = 1 gives x = 0, which has no negative form
        "0100000000000000000000000000000000000000000000000000000000000080",
    };
    // The whole error is compared, so the detail must be empty as well as the kind right; the
    // reason for the refusal is not told apart.
    for (auto c : cases) {
        auto key = decode_public_key(unhex(c));
        ASSERT_FALSE(key) << c;
        EXPECT_EQ(key.error(), bad);
        EXPECT_EQ(key.error().text(), "некорректный публичный ключ");
    }
    EXPECT_FALSE(decode_public_key(std::vector<std::uint8_t>{}));
}

TEST(Ed25519, AcceptsSmallOrderPointsAsKeys) {
    // The identity: no small-order test at decoding.
    EXPECT_TRUE(decode_public_key(unhex("0100000000000000000000000000000000000000000000000000000000000000")));
}

}  // namespace
}  // namespace orvalis::core
