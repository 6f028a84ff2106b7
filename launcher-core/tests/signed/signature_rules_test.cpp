// The verifier's exact rules, pinned with crafted signatures: R is compared
// as bytes (never decoded), small-order points are not refused, and the
// equation is the plain one without the cofactor.

#include "crypto/ed25519.hpp"
#include "crypto/hex.hpp"
#include "json/reader.hpp"
#include "signed/signed.hpp"
#include "testing/ed25519_craft.hpp"
#include "testing/signing.hpp"

#include "signed/test_key.hpp"

#include <gtest/gtest.h>

namespace orvalis::core {
namespace {

using test::public_key;
using test::signing_key;
using testing::CraftedR;

// One way to build R, with the answer expected from the verifier; what labels the case in failure
// messages.
struct RuleCase {
    CraftedR r;
    const char* what;
    bool verifies;
};

// The verifier computes its own R and compares encodings. y = p + 1 names the same point as y = 1
// but differs in bytes, so it fails. The last two carry a small-order part that vanishes when
// multiplied by the cofactor 8, which this equation does not do.
constexpr RuleCase kRuleCases[] = {
    {CraftedR::ChosenNonce, "an ordinary signature with a chosen nonce", true},
    {CraftedR::Identity, "R the identity, plain equation holds", true},
    {CraftedR::IdentityNonCanonical, "the same R written with y = p + 1", false},
    {CraftedR::OrderEight, "R of order 8, only the cofactored equation holds", false},
    {CraftedR::MixedOrder, "R of mixed order, only the cofactored equation holds", false},
};

TEST(SignatureRules, CraftedRValuesVerifyExactlyAsThePlainByteCompareSays) {
    const std::string message = "a message";
    for (const auto& c : kRuleCases) {
        auto sig = testing::crafted_signature(signing_key(), message, c.r);
        ASSERT_TRUE(sig) << c.what << ": " << sig.error();
        EXPECT_EQ(ed25519_verify(public_key(), message, *sig), c.verifies) << c.what;
        // The message is hashed into the factor k, so another message breaks even the signatures
        // that verify.
        EXPECT_FALSE(ed25519_verify(public_key(), "another message", *sig)) << c.what;
    }
}

// Sends the same crafted signatures through verify_signed_json, which must not be more lenient or
// stricter than ed25519_verify. A refused R is reported as an invalid signature, not as bad
// encoding.
TEST(SignatureRules, SignedDocumentsFollowTheSameRules) {
    constexpr std::string_view doc = R"({"formatVersion":1,"clientId":"c","n":[1,2,{"z":"é"}]})";
    for (const auto& c : kRuleCases) {
        auto text = testing::sign_document_with(doc, testing::crafted_signer(signing_key(), c.r));
        ASSERT_TRUE(text) << c.what << ": " << text.error();
        auto value = json::parse(*text);
        ASSERT_TRUE(value) << value.error().text();
        auto verified = verify_signed_json(*value, public_key());
        EXPECT_EQ(verified.has_value(), c.verifies) << c.what;
        if (!c.verifies) {
            EXPECT_EQ(verified.error().text(), "подпись недействительна") << c.what;
        }
    }
}

// Decoding a key has no list of refused points; adding one would break these cases.
TEST(SignatureRules, SmallOrderKeysDecodeAndTheIdentityKeyAcceptsTheIdentitySignature) {
    for (std::string_view hex :
         {testing::kIdentityPointHex,
          std::string_view("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
          std::string_view("0000000000000000000000000000000000000000000000000000000000000000"),
          std::string_view("0000000000000000000000000000000000000000000000000000000000000080"),
          testing::kOrderEightPointHex,
          std::string_view("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")}) {
        EXPECT_TRUE(decode_public_key(hex_decode(hex).value())) << hex;
    }
    // With A the identity, [s]B = R + [k]A holds for R the identity and s = 0, whatever the message.
    auto identity = decode_public_key(hex_decode(testing::kIdentityPointHex).value()).value();
    // The first 32 bytes hold R and the last 32 hold s, both little-endian. A leading 1 encodes y
    // = 1, the identity, and s stays 0.
    std::array<std::uint8_t, 64> sig{};
    sig[0] = 1;
    EXPECT_TRUE(ed25519_verify(identity, "anything", sig));
    // Now s is 1, so the left side is B itself and no longer equals the identity.
    sig[32] = 1;
    EXPECT_FALSE(ed25519_verify(identity, "anything", sig));
}

}  // namespace
}  // namespace orvalis::core
