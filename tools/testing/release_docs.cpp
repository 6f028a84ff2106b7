/*
 * Pairs release documents with what the update check of a running 0.3.1 must answer. The decision
 * table holds unsigned texts with the expected JSON reply; the refusal table holds bodies as
 * served, signed here where the case needs it, with the expected error. Signing keeps the rest of
 * a document's text as written, so a repeated or missing member still reaches the check. The
 * tables are built on each call from the caller's arguments, while the two keys are made once and
 * kept.
 */
#include "testing/release_docs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>

namespace orvalis::testing {

namespace {

// EXPECT_TRUE does not stop the test: a failed signing is reported here and the caller goes on
// with an empty text.
std::string signed_by(const SigningKey& key, std::string_view doc) {
    auto out = sign_document(doc, key);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out.value_or("");
}

const SigningKey& stranger_key() {
    static const auto key = SigningKey::from_seed(std::vector<std::uint8_t>(32, 7)).value();
    return key;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Loaded on the first call. When loading fails, value() throws, the static stays unset and the
// next call tries again.
const SigningKey& dev_signing_key() {
    static const auto key = SigningKey::from_pem_file(ORVALIS_BINARY_DIR "/dev-keys/index-signing.pem").value();
    return key;
}

std::string dev_signed(std::string_view doc) { return signed_by(dev_signing_key(), doc); }

std::vector<ReleaseDecision> release_decisions(std::string_view key, std::string_view other_key,
                                               std::string_view running_hash) {
    std::string changed(running_hash);
    // Gives a different character whatever was there: 0 becomes 1 and anything else becomes 0, so
    // abcdef turns into abcde0. The hash must have at least six characters.
    changed[5] = changed[5] == '0' ? '1' : '0';
    const std::string up = R"({"current":"0.3.1","decision":{"kind":"upToDate"},"latest":"0.3.1"})";
    const std::string rebuild =
        R"({"current":"0.3.1","decision":{"kind":"available","notes":"","version":"0.3.1"},"latest":"0.3.1"})";
    const auto same_version = [](std::string_view platforms) {
        return fmt::format(R"({{"version":"0.3.1","minVersion":"0.1.0","platforms":{}}})", platforms);
    };
    // The argument is spliced in as raw JSON, so callers pass the quotes themselves or a bare
    // null. sha256 holds the running hash even when binarySha256 differs, which shows up a check
    // that compares the wrong one.
    const auto entry = [&](std::string_view binary) {
        return fmt::format(R"({{"{}":{{"url":"launcher/app.zip","sha256":"{}","size":5,"binarySha256":{}}}}})", key,
                           running_hash, binary);
    };
    return {
        {"older", R"({"version":"0.3.0","minVersion":"0.1.0","platforms":{}})",
         R"({"current":"0.3.1","decision":{"kind":"upToDate"},"latest":"0.3.0"})"},
        {"newer_beta_elsewhere",
         fmt::format(
             R"({{"version":"0.3.2-beta","minVersion":"0.1.0","notes":"a;b\nc","platforms":{{"{}":{{"url":"w.zip","sha256":"00","size":1}}}}}})",
             other_key),
         R"({"current":"0.3.1","decision":{"kind":"available","notes":"a;b\nc","version":"0.3.2-beta"},"latest":"0.3.2-beta"})"},
        {"required", R"({"version":"0.3.0","minVersion":"0.4.0","platforms":{}})",
         R"({"current":"0.3.1","decision":{"kind":"required","notes":"","version":"0.3.0"},"latest":"0.3.0"})"},
        {"same_hash_upper_case", same_version(entry("\"" + upper(std::string(running_hash)) + "\"")), up},
        {"one_character_changed", same_version(entry("\"" + changed + "\"")), rebuild},
        {"one_character_changed_array_form",
         same_version(fmt::format(R"({{"{}":["a.zip","{}",5,"{}"]}})", key, running_hash, changed)), rebuild},
        {"three_element_form", same_version(fmt::format(R"({{"{}":["a.zip","{}",5]}})", key, running_hash)), up},
        {"null_binary_hash", same_version(entry("null")), up},
        {"null_binary_hash_array_form",
         same_version(fmt::format(R"({{"{}":["a.zip","{}",5,null]}})", key, running_hash)), up},
        {"differing_hash_under_another_platform",
         same_version(fmt::format(R"({{"{}":["a.zip","{}",5,"{}"]}})", other_key, running_hash, changed)), up},
        {"longer_version_text",
         fmt::format(R"({{"version":"0.3.1.0","minVersion":"0.1.0","platforms":{}}})", entry("\"" + changed + "\"")),
         R"({"current":"0.3.1","decision":{"kind":"upToDate"},"latest":"0.3.1.0"})"},
    };
}

std::vector<ReleaseRefusal> release_refusals(std::string_view dl_base) {
    const std::string ok = R"({"version":"0.3.0","minVersion":"0.1.0","platforms":{}})";
    std::string edited = dev_signed(ok);
    // Only the version changes, to a text of the same length; the signature member stays and still
    // covers 0.3.0.
    edited.replace(edited.find("0.3.0"), 5, "0.3.7");
    const std::string sig = "подпись latest.json не прошла";
    const std::string schema = "latest.json не по схеме: ";
    // Documents with schema errors are signed, so that the signature cannot be the reason for
    // refusal. The empty body and hello are unsigned yet expect a schema error, so parsing has to
    // come before the signature check.
    return {
        {"unsigned", ok, sig},
        {"another_key", signed_by(stranger_key(), ok), sig},
        {"edited_after_signing", edited, sig},
        {"missing_min_version", dev_signed(R"({"version":"0.3.0","platforms":{}})"),
         schema + "missing field `minVersion`", true},
        {"version_twice", dev_signed(R"({"version":"0.3.0","version":"0.3.0","minVersion":"0.1.0","platforms":{}})"),
         schema + "duplicate field `version`", true},
        {"two_element_artifact",
         dev_signed(R"({"version":"0.3.0","minVersion":"0.1.0","platforms":{"linux-x64":["u","s"]}})"),
         schema + "invalid length 2, expected struct LauncherArtifact with 4 elements", true},
        {"negative_size",
         dev_signed(
             R"({"version":"0.3.0","minVersion":"0.1.0","platforms":{"linux-x64":{"url":"u","sha256":"s","size":-1}}})"),
         schema, true},
        {"empty_body", "", schema + "EOF while parsing a value at line 1 column 0"},
        {"hello", "hello", schema, true},
        {"no_file", std::nullopt, fmt::format("latest.json: {}/launcher/latest.json → HTTP 404 Not Found", dl_base)},
    };
}

}  // namespace orvalis::testing
