/*
 * Feeds literal JSON texts to parse_launcher_config and checks either the fields of the config it
 * returns or a fragment of its error text. The accepting tests use the complete kFull or the
 * helper with(), which supplies the leading members so that a test spells out only the tail it is
 * about. The refusing tests search for a substring, so wording outside the fragment may change
 * without breaking them.
 */
#include "regions/launcher_config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvalis::app {
namespace {

// The second region is an array whose values stand in the order id, name, apiUrl, dlUrl, so both
// record forms are read. motd is an unknown key with nested values: skipping it must consume the
// whole subtree, not one token.
constexpr const char* kFull = R"({
  "minLauncherVersion": "0.3.2",
  "deepLinkScheme": "orvalis",
  "authLoginUrl": "https://id.example.test/login",
  "regions": [
    {"id": "ru", "name": "Россия", "apiUrl": "https://ru.example.test/api/v1", "dlUrl": "https://ru.example.test/dl"},
    ["eu", "Европа", "https://eu.example.test/api/v1", "https://eu.example.test/dl"]
  ],
  "guard": {"path": "mods/guard.jar", "sha256": "ab"},
  "authlibInjector": {"sha256": "cd", "path": "agents/authlib.jar"},
  "hytaleSessionUrl": "https://sessions.example.test",
  "motd": {"nested": [1, {"deep": null}]}
})";

// The closing brace is added here. A tail that brings its own extra brace therefore ends the
// document early and leaves the rest as trailing text, which one of the refusal cases uses.
std::string with(const std::string& tail) {
    return R"({"minLauncherVersion":"1","deepLinkScheme":"orvalis","authLoginUrl":"u","regions":[],)" + tail + "}";
}

TEST(LauncherConfigDocument, ReadsEveryKeyAndSkipsUnknownOnes) {
    auto config = parse_launcher_config(kFull);
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->min_launcher_version, "0.3.2");
    EXPECT_EQ(config->deep_link_scheme, "orvalis");
    EXPECT_EQ(config->auth_login_url, "https://id.example.test/login");
    ASSERT_EQ(config->regions.size(), 2u);
    EXPECT_EQ(config->regions[0],
              (Region{"ru", "Россия", "https://ru.example.test/api/v1", "https://ru.example.test/dl"}));
    EXPECT_EQ(config->regions[1].id, "eu");
    EXPECT_EQ(config->guard, (GuardRef{"mods/guard.jar", "ab"}));
    // The document gives sha256 before path here, so this holds only if members are matched by key
    // and not by position.
    EXPECT_EQ(config->authlib_injector, (GuardRef{"agents/authlib.jar", "cd"}));
    EXPECT_EQ(config->hytale_session_url, "https://sessions.example.test");
}

TEST(LauncherConfigDocument, OptionalMembersAbsentOrNullMeanNone) {
    for (const auto& text :
         {with(R"("guard":{"path":"g","sha256":"s"})"),
          with(R"("guard":{"path":"g","sha256":"s"},"authlibInjector":null,"hytaleSessionUrl":null)")}) {
        auto config = parse_launcher_config(text);
        ASSERT_TRUE(config) << config.error().text();
        EXPECT_EQ(config->authlib_injector, std::nullopt);
        EXPECT_EQ(config->hytale_session_url, std::nullopt);
    }
}

// Parsing succeeds for a path that climbs out of its folder and a hash that is not hexadecimal. A
// parsed config therefore says nothing about whether these two texts are usable.
TEST(LauncherConfigDocument, GuardTextsAreNotJudgedWhenReading) {
    auto config = parse_launcher_config(with(R"("guard":{"path":"../../etc/passwd","sha256":"not hex"})"));
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->guard.path, "../../etc/passwd");
}

TEST(LauncherConfigDocument, SchemaFaultsMakeTheDocumentUnreadable) {
    struct Case {
        std::string text;
        std::string error;
    };
    // A missing member is reported at the closing brace, since only there is it certain that it
    // will not follow: that brace is character 79 of the first text. A wrong type is reported at
    // once, even when other members are missing too, as with the version given as 3.
    const Case cases[] = {
        {R"({"minLauncherVersion":"1","deepLinkScheme":"o","authLoginUrl":"u","regions":[]})",
         "missing field `guard` at line 1 column 79"},
        {R"({"minLauncherVersion":"1","deepLinkScheme":"o","authLoginUrl":"u","regions":[],"regions":[],)"
         R"("guard":{"path":"g","sha256":"s"}})",
         "duplicate field `regions`"},
        {with(R"("guard":{"path":"g","sha256":"s"},"hytaleSessionUrl":5)"), "invalid type: integer `5`"},
        {with(R"("guard":{"path":"g"})"), "missing field `sha256`"},
        {with(R"("guard":null)"), "invalid type: null"},
        {with(R"("guard":{"path":"g","sha256":"s"}} x)"), "trailing characters"},
        {R"({"minLauncherVersion":3})", "invalid type: integer `3`"},
        {"[1,2]", "invalid"},
        {"{\"a\":}", "expected value at line 1 column 6"},
    };
    for (const auto& c : cases) {
        auto config = parse_launcher_config(c.text);
        ASSERT_FALSE(config) << c.text;
        EXPECT_NE(config.error().text().find(c.error), std::string::npos) << c.text << " -> " << config.error().text();
    }
}

// One bad record fails the whole document, unlike builtin_regions, which drops the bad record and
// keeps the others.
TEST(LauncherConfigDocument, ARegionOfTheWrongShapeMakesTheDocumentUnreadable) {
    auto config = parse_launcher_config(
        R"({"minLauncherVersion":"1","deepLinkScheme":"o","authLoginUrl":"u","regions":[{"id":"a","name":"b","apiUrl":"c"}],)"
        R"("guard":{"path":"g","sha256":"s"}})");
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().text().find("missing field `dlUrl`"), std::string::npos) << config.error().text();
}

}  // namespace
}  // namespace orvalis::app
