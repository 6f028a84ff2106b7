#include "support/redact.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvalis::app {
namespace {

struct RedactionCase {
    std::string_view text;
    std::string_view expected;
};

TEST(Redactor, RemovesTokenValuesAndKeepsTheRestOfTheLine) {
    const RedactionCase cases[] = {
        {"java --accessToken T1 --version 1.20", "java --accessToken *** --version 1.20"},
        {"[--username, Steve, --accessToken, T4, --uuid, u]", "[--username, Steve, --accessToken, ***, --uuid, u]"},
        {"--accessToken=abc.def", "--accessToken=***"},
        {"--accessToken: 'abc'", "--accessToken: '***'"},
        {R"(["--session", "tok-1"])", R"(["--session", "***"])"},
        {"--session\ttok]rest", "--session\t***]rest"},
        {"--accessToken", "--accessToken"},
        {"--accessToken  ", "--accessToken  "},
        {"--sessionId 42 --accessTokenFile x", "--sessionId 42 --accessTokenFile x"},
        {"Authorization: Bearer T2.x_y-z", "Authorization: Bearer ***"},
        {"authorization: bearer abc, next", "authorization: bearer ***, next"},
        {"BEARER   abc\"", "BEARER   ***\""},
        {"bearer", "bearer"},
        {"Authorization:\tBearer\tT5", "Authorization:\tBearer\t***"},
        {"AUTHORIZATION \t:  BeArEr \t T6 rest", "AUTHORIZATION \t:  BeArEr \t *** rest"},
        {"authorization:bearer\t\tT7", "authorization:bearer\t\t***"},
        {R"({"Authorization": "Bearer T8"})", R"({"Authorization": "Bearer ***"})"},
        {"Bearer\t", "Bearer\t"},
        {"Bearers T9", "Bearers T9"},
        {R"({"refreshToken": "T3", "n": 1})", R"({"refreshToken": "***", "n": 1})"},
        {R"({"accessToken":"a\"b\\","mfaToken" : "m"})", R"({"accessToken":"***","mfaToken" : "***"})"},
        {R"(body="{\"accessToken\":\"abc\",\"x\":1}")", R"(body="{\"accessToken\":\"***\",\"x\":1}")"},
        {R"({"accessToken": null, "accessTokenX": "v", "myaccessToken": "w"})",
         R"({"accessToken": null, "accessTokenX": "v", "myaccessToken": "w"})"},
        {R"({"accessToken": ""})", R"({"accessToken": ""})"},
        {R"({"accessToken": "unterminated)", R"({"accessToken": "***)"},
        {"plain line \xff\xfe with no secret", "plain line \xff\xfe with no secret"},
        {"", ""},
    };
    const Redactor r;
    for (const auto& c : cases) EXPECT_EQ(r.redact(c.text), c.expected) << c.text;
}

TEST(Redactor, KnownSecretsOfEightCharactersOrMoreGoWhereverTheyStand) {
    const Redactor r({"stored-access-1", "refresh-2-xyz", "short7x", ""});
    EXPECT_EQ(r.redact("a stored-access-1b refresh-2-xyzrefresh-2-xyz short7x"), "a ***b *** short7x");
    // A known token that is also a launch option's value is one replacement.
    EXPECT_EQ(r.redact("--accessToken stored-access-1 ok"), "--accessToken *** ok");
}

TEST(Redactor, ContextBeforeTheStartFindsATokenCutInTwo) {
    const Redactor r({"0123456789abcdef"});
    const std::string text = "xx 0123456789abcdef tail";
    // The cut falls inside the known token: its rest is replaced.
    EXPECT_EQ(r.redact(text, 8), "*** tail");
    const std::string bearer = "Bearer eyJhbGciOi.payload more";
    EXPECT_EQ(r.redact(bearer, 12), "*** more");
    // A match that ends before the start leaves the returned part untouched.
    EXPECT_EQ(r.redact("--session abc def", 14), "def");
    EXPECT_EQ(r.redact("abc", 3), "");
    EXPECT_EQ(r.redact("abc", 10), "");
}

}  // namespace
}  // namespace orvalis::app
