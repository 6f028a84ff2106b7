/*
 * Checks verify_signed_json and the canonical text it signs. A document is signed over its members
 * in sorted order without the top-level signature, so layout does not matter but values do. Most
 * tests sign a document through the helpers, alter the value or the signature, and look at the
 * kind of failure. The checks run in a fixed order: the signature must be present, then well
 * encoded, then the numbers must be integers, and last the signature itself is verified.
 */
#include "signed/signed.hpp"

#include "crypto/base64.hpp"
#include "crypto/hex.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "testing/signing.hpp"

#include "signed/test_key.hpp"

#include <gtest/gtest.h>

namespace orvalis::core {
namespace {

using test::public_key;
using test::signing_key;

// The edits in AnyChangedSignedValueIsInvalid search for pieces of this text, so changing it can
// break them. The backslashes are JSON escapes, since the literal is raw, and the nested
// "signature" is ordinary signed data.
constexpr std::string_view kDocument = R"({
  "formatVersion": 1,
  "clientId": "survival-1",
  "balance": -12,
  "zero": 0,
  "nested": {"signature": "not the document's", "list": [1, "two", null, true, {"k": "v"}]},
  "text": "tab\there / \u007f é \"q\" \\ \n"
})";

// A parse error is recorded as a test failure, but a default value is returned so that the caller
// can go on.
json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << (v ? "" : v.error().text());
    return v ? *v : json::Value{};
}

json::Value signed_document(std::string_view text = kDocument) {
    auto signed_text = testing::sign_document(text, signing_key());
    EXPECT_TRUE(signed_text) << (signed_text ? "" : signed_text.error());
    return parsed(signed_text.value_or(""));
}

// Needs a document that has a top-level string signature; the result of find is used unchecked.
std::string signature_of(const json::Value& doc) { return doc.as_object().find("signature")->as_string(); }

// Works on its own copy of the document, so one signed document can serve many cases. It replaces
// a signature or adds one where there was none.
json::Value with_signature(json::Value doc, json::Value signature) {
    doc.as_map().set("signature", std::move(signature));
    return doc;
}

// If the document verifies after all, the test is already marked as failed; BadPublicKey is
// returned because no test here expects it.
SignErrorKind failure(const json::Value& doc) {
    auto r = verify_signed_json(doc, public_key());
    EXPECT_FALSE(r);
    return r ? SignErrorKind::BadPublicKey : r.error().kind;
}

TEST(SignedDocument, SignedDocumentVerifies) { EXPECT_TRUE(verify_signed_json(signed_document(), public_key())); }

TEST(SignedDocument, PrettyPrintingOrReorderingKeepsItValid) {
    const json::Value doc = signed_document();
    EXPECT_TRUE(verify_signed_json(parsed(json::write_pretty(doc)), public_key()));
    EXPECT_TRUE(verify_signed_json(parsed(json::write_compact(doc)), public_key()));

    // The same members written in another order with other spacing.
    json::Record reversed;
    const auto& members = doc.as_object();
    // The decrement comes first in the body so that the first member is visited too, without
    // stepping before begin.
    for (auto it = members.end(); it != members.begin();) {
        --it;
        reversed.push_back(it->first, it->second);
    }
    EXPECT_TRUE(verify_signed_json(parsed(json::write_compact(json::Value(reversed))), public_key()));
}

TEST(SignedDocument, AnyChangedSignedValueIsInvalid) {
    const std::string sig = signature_of(signed_document());
    // Each edit changes the parsed value, not just its spelling. Removing the nested "signature"
    // is among them, because only the top-level one is left out of the signed text.
    const std::pair<std::string_view, std::string_view> edits[] = {
        {"\"survival-1\"", "\"survival-2\""},
        {"\"formatVersion\": 1", "\"formatVersion\": 2"},
        {"\"formatVersion\"", "\"formatversion\""},
        {"-12", "12"},
        {"\"not the document's\"", "\"not the documents\""},
        {"\"signature\": \"not the document's\", ", ""},
        {"null, true", "true, null"},
        {"\"v\"", "\"V\""},
        {"\"zero\": 0,", ""},
        {"tab\\there", "tab\\u0020here"},
    };
    for (auto [from, to] : edits) {
        std::string text(kDocument);
        auto at = text.find(from);
        // Stops if the text is not found; replacing at npos would throw.
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        auto r = verify_signed_json(with_signature(parsed(text), sig), public_key());
        ASSERT_FALSE(r) << from;
        EXPECT_EQ(r.error().kind, SignErrorKind::Invalid) << from;
        EXPECT_EQ(r.error().text(), "подпись недействительна");
    }
}

TEST(SignedDocument, ExtraTopLevelMemberIsInvalid) {
    json::Value doc = signed_document();
    doc.as_map().set("added", true);
    EXPECT_EQ(failure(doc), SignErrorKind::Invalid);
}

// The name is matched by case and only at the top level of an object. A signature inside an array,
// or inside the signature member itself, does not count.
TEST(SignedDocument, MissingOrNonStringSignatureIsNoSignature) {
    const json::Value doc = signed_document();
    json::Value without = doc;
    without.as_object().erase("signature");
    EXPECT_EQ(failure(without), SignErrorKind::NoSignature);
    EXPECT_EQ(failure(with_signature(doc, nullptr)), SignErrorKind::NoSignature);
    EXPECT_EQ(failure(with_signature(doc, 5)), SignErrorKind::NoSignature);
    EXPECT_EQ(failure(with_signature(doc, json::Map{{"signature", signature_of(doc)}})), SignErrorKind::NoSignature);
    EXPECT_EQ(failure(parsed(R"([{"signature": "AAAA"}])")), SignErrorKind::NoSignature);
    EXPECT_EQ(failure(parsed(R"("signature")")), SignErrorKind::NoSignature);
    EXPECT_EQ(failure(parsed(R"({"Signature": "AAAA"})")), SignErrorKind::NoSignature);
    auto r = verify_signed_json(parsed("[]"), public_key());
    EXPECT_EQ(r.error().text(), "в документе нет строкового поля signature");
}

TEST(SignedDocument, MalformedSignatureTextIsBadEncoding) {
    const json::Value doc = signed_document();
    const std::string sig = signature_of(doc);
    // 64 bytes make 21 groups of three and one byte over: 84 symbols, then two more and "==", 88
    // in all.
    ASSERT_EQ(sig.size(), 88u);
    ASSERT_EQ(sig.substr(86), "==");

    std::string url_safe = sig;
    for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    // A signature may contain neither + nor /; then one symbol is forced so that the case still
    // tests the other alphabet.
    if (url_safe == sig) url_safe[0] = '-';

    // Both encode to correct base64, and 65 bytes even give 88 characters, so the decoded length
    // has to be checked as well.
    const std::vector<std::uint8_t> b63(63, 7), b65(65, 7);
    const std::string bad[] = {
        sig.substr(0, 86),  // padding left off
        sig + "\n",         // trailing line feed
        sig.substr(0, 40) + "\n" + sig.substr(40),
        sig + "=",  // third padding character
        sig.substr(0, 86) + "===",
        url_safe,
        base64_encode(b63),
        base64_encode(b65),
        "",
        " " + sig.substr(1),
    };
    for (const auto& s : bad) {
        auto r = verify_signed_json(with_signature(doc, s), public_key());
        ASSERT_FALSE(r) << s;
        EXPECT_EQ(r.error().kind, SignErrorKind::BadSignatureEncoding) << s;
        EXPECT_EQ(r.error().text(), "поле signature не является корректным base64 64-байтовой подписи");
    }
    // The 86th symbol with a low bit set decodes to the same 64 bytes in a
    // lenient decoder; here it is refused.
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string loose = sig;
    // Of this symbol's six bits only the top two belong to the last byte; the other four are zero,
    // so its index is a multiple of 16. Setting the lowest bit turns Q, 16, into R, 17, without
    // changing the bytes.
    loose[85] = kAlphabet[kAlphabet.find(sig[85]) | 1];
    EXPECT_EQ(failure(with_signature(doc, loose)), SignErrorKind::BadSignatureEncoding);
}

TEST(SignedDocument, NonIntegerNumberTokensAreBadNumber) {
    const std::string sig = signature_of(signed_document());
    // The error carries the first bad token as it was written, at any depth. Fractions and
    // exponents are refused even when the value is whole, as in 1.0, and so is -0.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"a": 1.0})", "1.0"},
        {R"({"a": [1, {"b": [1e3]}]})", "1e3"},
        {R"({"deep": [[[{"x": -0}]]]})", "-0"},
        {R"({"a": 2.0, "b": 1E+2})", "2.0"},
        {R"({"z": 1.5, "a": 1e1})", "1e1"},  // canonical order decides which comes first
    };
    for (auto [text, token] : cases) {
        auto r = verify_signed_json(with_signature(parsed(text), sig), public_key());
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind, SignErrorKind::BadNumber) << text;
        EXPECT_EQ(r.error().token, token);
        EXPECT_EQ(r.error().text(), "недопустимый числовой токен в подписываемом документе: " + std::string(token));
    }
}

TEST(SignedDocument, ChecksRunInOrderEncodingThenNumbersThenSignature) {
    const json::Value fractional = parsed(R"({"a": 1.0})");
    EXPECT_EQ(failure(with_signature(fractional, "not base64")), SignErrorKind::BadSignatureEncoding);
    // 86 times A with its padding is correct base64 for 64 zero bytes, so it passes the encoding
    // check and lets the next one speak.
    EXPECT_EQ(failure(with_signature(fractional, std::string(86, 'A') + "==")), SignErrorKind::BadNumber);
    EXPECT_EQ(failure(with_signature(parsed(R"({"a": 1})"), std::string(86, 'A') + "==")), SignErrorKind::Invalid);
}

// Adding the group order to s leaves [s]B the same point, so the equation alone would still hold;
// s has to be refused for being out of range.
TEST(SignedDocument, ScalarPlusGroupOrderIsInvalid) {
    json::Value doc = signed_document();
    auto sig = base64_decode_strict(signature_of(doc)).value();
    const auto l = hex_decode("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010").value();
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        // Adds byte by byte from the lowest: 20 + ed in hex is 10d, so 0d is stored and 1 is
        // carried. s is below the order, so the sum fits in 32 bytes and the last carry is zero.
        unsigned sum = sig[32 + i] + l[i] + carry;
        sig[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    ASSERT_EQ(carry, 0u);
    EXPECT_EQ(failure(with_signature(doc, base64_encode(sig))), SignErrorKind::Invalid);
}

TEST(SignedDocument, SignatureOnlyDocumentSignsTheEmptyObject) {
    const json::Value doc = signed_document("{}");
    EXPECT_EQ(canonical_json(doc), "{}");
    EXPECT_TRUE(verify_signed_json(doc, public_key()));
    // Ed25519 signatures are deterministic, so signing the same two bytes again must give the same
    // text.
    const std::string expected = base64_encode(signing_key().sign("{}").value());
    EXPECT_EQ(signature_of(doc), expected);
}

// The publisher's tools refuse what the check could never accept.
TEST(SigningTools, RefuseDocumentsThatAreNotObjects) {
    for (const char* text : {"[1,2]", "\"x\"", "7", "null"}) {
        auto alone = testing::document_signature(text, signing_key());
        ASSERT_FALSE(alone) << text;
        EXPECT_EQ(alone.error(), "a signed document is a JSON object");
        EXPECT_FALSE(testing::sign_document(text, signing_key())) << text;
    }
    auto object = testing::document_signature(R"({"b":1,"a":2})", signing_key());
    ASSERT_TRUE(object) << object.error();
    // The signature covers the sorted form, with "a" before "b", not the text as it was passed in.
    EXPECT_EQ(*object, base64_encode(signing_key().sign(R"({"a":2,"b":1})").value()));
}

// The document's own object is the first level: 127 levels are read and
// checked, the 128th is refused by the reader before any check.
TEST(SignedDocument, NestingLimitIsOneHundredTwentySevenLevels) {
    // The object is one level and each bracket pair adds one, so levels - 1 pairs are written. For
    // 128 that is 127 opening brackets after the five characters of {"a": and the last of them
    // stands at column 132, where the reader stops.
    auto nested = [](int levels) {
        return "{\"a\":" + std::string(static_cast<std::size_t>(levels - 1), '[') +
               std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
    };
    const json::Value deep = signed_document(nested(127));
    EXPECT_TRUE(verify_signed_json(deep, public_key()));
    auto too_deep = json::parse(nested(128));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded at line 1 column 132");
}

TEST(SignedDocument, ByteOrderMarkIsRefusedByTheReader) {
    EXPECT_EQ(json::parse("\xEF\xBB\xBF{}").error().text(), "expected value at line 1 column 1");
}

TEST(CanonicalForm, SortsNamesByBytesAndEscapesOnlyWhatItMust) {
    json::Record o;
    o.push_back("é", 1);
    o.push_back("aa", 2);
    o.push_back("a", 3);
    o.push_back("Z", 4);
    o.push_back("signature", "dropped");
    o.push_back("s", std::string("tab\t nl\n q\" bs\\ sl/ del\x7f \x1f ж"));
    o.push_back("n", json::Map{{"signature", "kept"}});
    EXPECT_EQ(canonical_json(json::Value(o)),
              "{\"Z\":4,\"a\":3,\"aa\":2,\"n\":{\"signature\":\"kept\"},"
              "\"s\":\"tab\\u0009 nl\\u000a q\\\" bs\\\\ sl/ del\x7f \\u001f ж\",\"\xC3\xA9\":1}");
}

// The large number does not fit in 64 bits, so it survives only because the token is kept as text
// and not converted.
TEST(CanonicalForm, KeepsIntegerTokensAsWritten) {
    EXPECT_EQ(canonical_json(parsed(R"({"a":[0,7,-12,1000,18446744073709551616000],"b":null,"c":false})")),
              R"({"a":[0,7,-12,1000,18446744073709551616000],"b":null,"c":false})");
}

}  // namespace
}  // namespace orvalis::core
