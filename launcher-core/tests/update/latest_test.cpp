#include "update/latest.hpp"

#include "crypto/hex.hpp"
#include "platform_id/platform_id.hpp"
#include "testing/signing.hpp"
#include "version/version.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalis::core {
namespace {

// RFC 8032, section 7.1, tests 1 and 2: two key pairs for tests only.
constexpr std::string_view kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kOtherSeedHex = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

const testing::SigningKey& signing_key() {
    static const auto key = testing::SigningKey::from_seed(hex_decode(kSeedHex).value()).value();
    return key;
}
const testing::SigningKey& other_key() {
    static const auto key = testing::SigningKey::from_seed(hex_decode(kOtherSeedHex).value()).value();
    return key;
}
const Ed25519PublicKey& public_key() {
    static const auto key = decode_public_key(signing_key().public_key()).value();
    return key;
}

std::string signed_with(std::string_view text, const testing::SigningKey& key) {
    auto out = testing::sign_document(text, key);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out.value_or("");
}
std::string signed_text(std::string_view text) { return signed_with(text, signing_key()); }

constexpr std::string_view kLocalHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kLocalHashUpper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
// One character changed, and one character short.
constexpr std::string_view kOtherHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdee";
constexpr std::string_view kShortHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde";

LocalBuild local_on(const PlatformId& p, std::string_view hash = kLocalHash) {
    return LocalBuild{std::string(p.os), std::string(p.arch), std::string(hash)};
}

// A release document: `{key}` in `platforms` is replaced by the descriptor's key.
std::string document(std::string_view version, std::string_view min_version, std::string_view platforms,
                     std::string_view extra = "") {
    return fmt::format(R"({{"version":"{}","minVersion":"{}","platforms":{}{}}})", version, min_version, platforms,
                       extra);
}

std::string entry(std::string_view key, std::string_view binary) {
    return fmt::format(R"({{"{}":{{"url":"launcher/app.zip","sha256":"{}","size":10,"binarySha256":{}}}}})", key,
                       kLocalHash, binary);
}
std::string quoted(std::string_view s) { return fmt::format("\"{}\"", s); }

struct DecisionCase {
    std::string name;
    std::string doc;  // "{key}" stands for the descriptor's platform key
    bool with_local;
    UpdateDecision expected;
};

using Kind = UpdateDecision::Kind;

std::vector<DecisionCase> decision_cases() {
    const std::string no_entry = R"({})";
    return {
        {"older_release", document("0.3.0", "0.1.0", no_entry), true, {}},
        {"newer_release_without_own_platform",
         document("0.3.2-beta", "0.1.0", R"({"elsewhere-x64":{"url":"u","sha256":"s","size":1}})",
                  R"(,"notes":"a;b\nc")"),
         true,
         {Kind::Available, "0.3.2-beta", "a;b\nc"}},
        {"below_minimum_carries_the_document_version",
         document("0.3.0", "0.4.0", no_entry),
         false,
         {Kind::Required, "0.3.0", ""}},
        {"minimum_wins_over_newer",
         document("0.5.0", "0.4.0", no_entry, R"(,"notes":"n")"),
         false,
         {Kind::Required, "0.5.0", "n"}},
        {"major_above", document("1", "0", no_entry), false, {Kind::Available, "1", ""}},
        {"same_version_same_hash_upper_case",
         document("0.3.1", "0.1.0", entry("{key}", quoted(kLocalHashUpper))),
         true,
         {}},
        {"same_version_one_character_differs",
         document("0.3.1", "0.1.0", entry("{key}", quoted(kOtherHash))),
         true,
         {Kind::Available, "0.3.1", ""}},
        {"same_version_shorter_hash",
         document("0.3.1", "0.1.0", entry("{key}", quoted(kShortHash))),
         true,
         {Kind::Available, "0.3.1", ""}},
        {"same_version_letters_beyond_ascii_do_not_fold",
         document("0.3.1", "0.1.0", entry("{key}", quoted("\u00c9")), R"(,"notes":"x")"),
         true,
         {Kind::Available, "0.3.1", "x"}},
        {"same_version_without_local_build", document("0.3.1", "0.1.0", entry("{key}", quoted(kOtherHash))), false, {}},
        {"same_version_entry_under_another_key",
         document("0.3.1", "0.1.0", entry("solaris-x64", quoted(kOtherHash))),
         true,
         {}},
        {"same_version_null_binary_hash", document("0.3.1", "0.1.0", entry("{key}", "null")), true, {}},
        {"same_version_absent_binary_hash",
         document("0.3.1", "0.1.0", R"({"{key}":{"url":"u","sha256":"s","size":1}})"),
         true,
         {}},
        {"four_element_array_differs",
         document("0.3.1", "0.1.0", fmt::format(R"({{"{{key}}":["u","s",1,"{}"]}})", kOtherHash)),
         true,
         {Kind::Available, "0.3.1", ""}},
        {"three_element_array_has_no_binary_hash", document("0.3.1", "0.1.0", R"({"{key}":["u","s",1]})"), true, {}},
        {"longer_version_text_is_not_the_own_one",
         document("0.3.1.0", "0.1.0", entry("{key}", quoted(kOtherHash))),
         true,
         {}},
        {"hotfix_suffix_is_not_the_own_one",
         document("0.3.1-hotfix", "0.1.0", entry("{key}", quoted(kOtherHash))),
         true,
         {}},
        {"leading_zero_is_not_the_own_one", document("0.3.01", "0.1.0", entry("{key}", quoted(kOtherHash))), true, {}},
        {"trailing_blank_is_not_the_own_one",
         document("0.3.1 ", "0.1.0", entry("{key}", quoted(kOtherHash))),
         true,
         {}},
        {"release_prefix_is_not_newer", document("release-0.4.0", "0.1.0", no_entry), true, {}},
        {"repeated_platform_key_keeps_the_last",
         document("0.3.1", "0.1.0",
                  fmt::format(R"({{"{{key}}":["u","s",1,"{}"],"{{key}}":["u","s",1,"{}"]}})", kLocalHash, kOtherHash)),
         true,
         {Kind::Available, "0.3.1", ""}},
    };
}

std::string with_key(std::string text, std::string_view key) {
    for (std::size_t at; (at = text.find("{key}")) != std::string::npos;) text.replace(at, 5, key);
    return text;
}

class DecideUpdate : public ::testing::TestWithParam<PlatformId> {};

TEST_P(DecideUpdate, DecidesEveryDocumentForTheRunningPlatform) {
    const PlatformId platform = GetParam();
    ASSERT_EQ(kLauncherVersion, "0.3.1");
    for (const auto& c : decision_cases()) {
        SCOPED_TRACE(c.name);
        const auto text = signed_text(with_key(c.doc, platform.platform_key));
        std::optional<LocalBuild> local;
        if (c.with_local) local = local_on(platform);
        auto r = decide_update(text, public_key(), local);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->decision, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(BothDescriptors, DecideUpdate, ::testing::Values(linux_x64(), windows_x64()),
                         [](const auto& param_info) { return std::string(param_info.param.os); });

TEST(DecideUpdate, OsxIsLookedUpUnderMacos) {
    const auto text = signed_text(document("0.3.1", "0.1.0", entry("macos-arm64", quoted(kOtherHash))));
    auto r = decide_update(text, public_key(), LocalBuild{"osx", "arm64", std::string(kLocalHash)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->decision.kind, Kind::Available);
    EXPECT_EQ(platform_key("osx", "arm64"), "macos-arm64");
    EXPECT_EQ(platform_key("OSX", "x64"), "OSX-x64");
    EXPECT_EQ(platform_key("windows", "x64"), "windows-x64");
}

TEST(DecideUpdate, HandsBackTheWholeDocument) {
    const auto text = signed_text(
        R"({"version":"0.3.2","minVersion":"0.1","notes":"n","extra":{"deep":[[{"x":1}]]},)"
        R"("platforms":{"linux-x64":["a.zip","AB",18446744073709551615],"windows-x64":{"url":"w.zip","sha256":"cd","size":0,"binarySha256":"ef"}},)"
        R"("webview2":{"windows-x64":{"url":"wv/setup.exe","sha256":"00","size":1048577}}})");
    auto r = decide_update(text, public_key(), std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    const auto& l = r->latest;
    EXPECT_EQ(l.version, "0.3.2");
    EXPECT_EQ(l.min_version, "0.1");
    EXPECT_EQ(l.notes, "n");
    ASSERT_EQ(l.platforms.size(), 2u);
    EXPECT_EQ(l.platforms.at("linux-x64"), (LauncherArtifact{"a.zip", "AB", 18446744073709551615ull, std::nullopt}));
    EXPECT_EQ(l.platforms.at("windows-x64"), (LauncherArtifact{"w.zip", "cd", 0, "ef"}));
    EXPECT_EQ(l.webview2.at("windows-x64"), (LauncherArtifact{"wv/setup.exe", "00", 1048577, std::nullopt}));
    EXPECT_TRUE(l.signature.has_value());
}

TEST(DecideUpdate, AbsentNotesAndWebview2AreEmpty) {
    auto r = decide_update(signed_text(document("0.4", "0.1", "{}")), public_key(), std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->latest.notes, "");
    EXPECT_TRUE(r->latest.webview2.empty());
    EXPECT_EQ(r->decision, (UpdateDecision{Kind::Available, "0.4", ""}));
}

struct RefusalCase {
    std::string name;
    std::string text;      // as received
    std::string expected;  // the whole text, or its start when `prefix`
    bool prefix = false;
};

std::vector<RefusalCase> refusal_cases() {
    const std::string ok = document("0.3.0", "0.1.0", "{}");
    const std::string good = signed_text(ok);
    std::string edited = good;
    edited.replace(edited.find("0.3.0"), 5, "0.3.5");
    const std::string sig_member = good.substr(good.rfind(",\"signature\""));  // ,"signature":"..."}
    const std::string sig = "подпись latest.json не прошла";
    const std::string schema = "latest.json не по схеме: ";
    return {
        {"empty_body", "", schema + "EOF while parsing a value at line 1 column 0"},
        {"not_json", "hello", schema + "expected value at line 1 column 1"},
        {"byte_order_mark", "\xEF\xBB\xBF" + good, schema + "expected value at line 1 column 1"},
        {"trailing_text", good + " x", schema, true},
        {"no_signature", ok, sig},
        {"null_signature", document("0.3.0", "0.1.0", "{}", R"(,"signature":null)"), sig},
        {"signature_not_base64", document("0.3.0", "0.1.0", "{}", R"(,"signature":"%%")"), sig},
        {"another_key", signed_with(ok, other_key()), sig},
        {"edited_after_signing", edited, sig},
        {"not_an_object", "[1]", sig},
        // The canonical form admits integers only, so a fractional size fails the signature step.
        {"fractional_size_cannot_be_signed",
         document("0.3.0", "0.1.0", R"({"linux-x64":{"url":"u","sha256":"s","size":1.5}})",
                  sig_member.substr(0, sig_member.size() - 1)),
         sig},
        {"missing_min_version", signed_text(R"({"version":"0.3.0","platforms":{}})"),
         schema + "missing field `minVersion`", true},
        {"version_twice", signed_text(R"({"version":"0.3.0","version":"0.3.0","minVersion":"0","platforms":{}})"),
         schema + "duplicate field `version`", true},
        {"notes_null", signed_text(document("0.3.0", "0.1.0", "{}", R"(,"notes":null)")),
         schema + "invalid type: null, expected a string", true},
        {"version_null", signed_text(R"({"version":null,"minVersion":"0","platforms":{}})"),
         schema + "invalid type: null, expected a string", true},
        {"platforms_not_an_object", signed_text(document("0.3.0", "0.1.0", "[]")),
         schema + "invalid type: sequence, expected a map", true},
        {"platforms_null", signed_text(document("0.3.0", "0.1.0", "null")),
         schema + "invalid type: null, expected a map", true},
        {"webview2_null", signed_text(document("0.3.0", "0.1.0", "{}", R"(,"webview2":null)")),
         schema + "invalid type: null, expected a map", true},
        {"negative_size",
         signed_text(document("0.3.0", "0.1.0", R"({"linux-x64":{"url":"u","sha256":"s","size":-1}})")),
         schema + "invalid value: integer `-1`, expected u64", true},
        {"quoted_size", signed_text(document("0.3.0", "0.1.0", R"({"linux-x64":{"url":"u","sha256":"s","size":"5"}})")),
         schema + "invalid type: string \"5\", expected u64", true},
        {"size_above_64_bits",
         signed_text(
             document("0.3.0", "0.1.0", R"({"linux-x64":{"url":"u","sha256":"s","size":18446744073709551616}})")),
         schema, true},
        {"artifact_array_too_short", signed_text(document("0.3.0", "0.1.0", R"({"linux-x64":["u","s"]})")),
         schema + "invalid length 2, expected struct LauncherArtifact with 4 elements", true},
        {"artifact_array_too_long", signed_text(document("0.3.0", "0.1.0", R"({"linux-x64":["u","s",1,null,5]})")),
         schema, true},
        {"artifact_not_a_record", signed_text(document("0.3.0", "0.1.0", R"({"linux-x64":"u"})")),
         schema + "invalid type: string \"u\", expected struct LauncherArtifact", true},
        {"artifact_url_twice",
         signed_text(document("0.3.0", "0.1.0", R"({"linux-x64":{"url":"u","url":"v","sha256":"s","size":1}})")),
         schema + "duplicate field `url`", true},
        {"artifact_without_sha256", signed_text(document("0.3.0", "0.1.0", R"({"linux-x64":{"url":"u","size":1}})")),
         schema + "missing field `sha256`", true},
    };
}

TEST(DecideUpdate, RefusesEveryBadDocumentWithItsText) {
    for (const auto& c : refusal_cases()) {
        SCOPED_TRACE(c.name);
        auto r = decide_update(c.text, public_key(), local_on(linux_x64()));
        ASSERT_FALSE(r) << "decided " << decision_kind_name(r->decision.kind);
        const auto text = r.error().text();
        if (c.prefix) {
            EXPECT_TRUE(text.starts_with(c.expected)) << text;
            EXPECT_TRUE(text.find(" at line ") != std::string::npos) << text;
        } else {
            EXPECT_EQ(text, c.expected);
        }
    }
}

TEST(DecideUpdate, SchemaFaultsOfASignedDocumentAreNotSignatureFaults) {
    // A duplicate of an undeclared member is no fault at all: only declared members are checked.
    auto r = decide_update(signed_text(R"({"x":1,"x":2,"version":"0.3.0","minVersion":"0","platforms":{}})"),
                           public_key(), std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->decision.kind, Kind::UpToDate);
}

}  // namespace
}  // namespace orvalis::core
