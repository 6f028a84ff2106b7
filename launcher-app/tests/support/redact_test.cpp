#include "support/redact.hpp"

#include "support/token_spellings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
         R"({"accessToken": null, "accessTokenX": "***", "myaccessToken": "***"})"},
        {R"({"accessToken": ""})", R"({"accessToken": ""})"},
        {R"({"accessToken": "unterminated)", R"({"accessToken": "***)"},
        {"plain line \xff\xfe with no secret", "plain line \xff\xfe with no secret"},
        {"", ""},
    };
    const Redactor r;
    for (const auto& c : cases) EXPECT_EQ(r.redact(c.text), c.expected) << c.text;
}

// What a game that writes its arguments into its log leaves there, masked
// with no token known to the run that collects the archive.
TEST(Redactor, GameSessionTokensInEveryFormAreMaskedWithoutKnowingThem) {
    const RedactionCase cases[] = {
        {"args: --identity-token I1.a_b --session-token S1 --name Hero",
         "args: --identity-token *** --session-token *** --name Hero"},
        {"--identity-token=I2 --session-token:'S2'", "--identity-token=*** --session-token:'***'"},
        {R"(["--identity-token","I3","--session-token","S3"])",
         R"(["--identity-token","***","--session-token","***"])"},
        {R"({"identityToken":"I4","sessionToken" : "S4","name":"Hero"})",
         R"({"identityToken":"***","sessionToken" : "***","name":"Hero"})"},
        {R"(msg="{\"identityToken\":\"I5\"}")", R"(msg="{\"identityToken\":\"***\"}")"},
        {R"({"gameToken":"G1","Token":"G2","token":"g3","tokens":"g4"})",
         R"({"gameToken":"***","Token":"***","token":"***","tokens":"***"})"},
        {R"({"identityToken":42,"sessionToken":null})", R"({"identityToken":42,"sessionToken":null})"},
        {"identity_token=I6 session_token=S6&x=1", "identity_token=*** session_token=***&x=1"},
        {"auth_access_token=A1, auth_session=\"A2\"", "auth_access_token=***, auth_session=\"***\""},
        {"identityToken=I7;sessionToken=S7", "identityToken=***;sessionToken=***"},
        {"identity-token=I8 session=S8 accessToken=A3", "identity-token=*** session=*** accessToken=***"},
        {"identity_tokens=x my_session_token_id=y name=z", "identity_tokens=*** my_session_token_id=*** name=z"},
        {"--session-tokens x --identity-tokenFile y", "--session-tokens x --identity-tokenFile y"},
    };
    const Redactor r;
    for (const auto& c : cases) EXPECT_EQ(r.redact(c.text), c.expected) << c.text;
}

// The options an index's templates fill from a token placeholder, looked for
// as the built-in ones are.
TEST(Redactor, TheIndexsTokenOptionsAreMaskedToo) {
    const std::vector<std::string> templates = {
        "--username",
        "${auth_player_name}",
        "--ticket",
        "${session_token}",
        "--auth=${identity_token}",
        "${auth_session}",
        "-k",
        "${auth_access_token}x",
        "plain",
        "${identity_token}",
        "ab",
        "${session_token}",
        "--lone",
        "--profile=${auth_uuid}",
        "${unclosed",
    };
    EXPECT_EQ(token_options(templates), (std::vector<std::string>{"--auth", "--ticket", "-k", "plain"}));
    const Redactor r({}, token_options(templates));
    const RedactionCase cases[] = {
        {"--ticket T1 --auth=T2 -k T3 --username Hero", "--ticket *** --auth=*** -k *** --username Hero"},
        {"plain=T4 ticket=T5 auth=T6 {\"ticket\":\"T7\"}", "plain=*** ticket=*** auth=*** {\"ticket\":\"***\"}"},
        // A name without dashes is a word of the log: only its name=value form and its member.
        {"plain text", "plain text"},
        {"--profile u-1 --lone x", "--profile u-1 --lone x"},
    };
    for (const auto& c : cases) EXPECT_EQ(r.redact(c.text), c.expected) << c.text;
    // Without them, an unknown option keeps its value.
    EXPECT_EQ(Redactor().redact("--ticket T1"), "--ticket T1");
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

using testing::kSpellings;
using testing::Spelling;
using testing::with_token;

TEST(Redactor, EverySpellingOfATokenIsMaskedByItsKeyOrItsDigest) {
    // A Minecraft access token (a JWT) and a Hytale game-session token.
    for (std::string_view token : {std::string_view("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1In0.c2lnbmF0dXJl"),
                                   std::string_view("hy-sess_1a2B3c4D5e6F7g8H")}) {
        TokenDigests digests(TokenDigests::Key{7, 1, 2});
        ASSERT_TRUE(digests.add_entry(digests.entry(token)));
        const Redactor by_key;
        const Redactor by_digest({}, {}, digests);
        ASSERT_EQ(std::size(kSpellings), 23u);
        for (const Spelling& s : kSpellings) {
            const std::string line = with_token(s.line, token);
            SCOPED_TRACE(line);
            ASSERT_NE(line.find(token), std::string::npos);
            const std::string masked = by_digest.redact(line);
            EXPECT_EQ(masked.find(token), std::string::npos) << masked;
            EXPECT_EQ(masked, s.masked.empty() ? with_token(s.line, "***") : std::string(s.masked));
            if (!s.needs_digest) EXPECT_EQ(by_key.redact(line), masked);
        }
    }
}

TEST(Redactor, DigestsMatchOnlyTheirOwnTokenUnderTheirOwnKey) {
    TokenDigests digests(TokenDigests::Key{1});
    ASSERT_TRUE(digests.add_entry(digests.entry("secret-token-0001")));
    const Redactor r({}, {}, digests);
    EXPECT_EQ(r.redact("a secret-token-0001. b secret-token-0002 c xsecret-token-0001"),
              "a ***. b secret-token-0002 c xsecret-token-0001");
    TokenDigests other(TokenDigests::Key{2});
    ASSERT_TRUE(other.add_entry(digests.entry("secret-token-0001")));
    EXPECT_FALSE(other.matches("secret-token-0001"));
    for (std::string_view bad :
         {"", "17", "17 abc", "x 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
          "0 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})
        EXPECT_FALSE(TokenDigests(TokenDigests::Key{}).add_entry(bad)) << bad;
    EXPECT_FALSE(TokenDigests().add_entry(digests.entry("secret-token-0001")));
}

// Ordinary lines keep their words: only a value after a secret's key goes.
TEST(Redactor, OrdinaryLinesAroundSecretKeysStayAsTheyWere) {
    const RedactionCase cases[] = {
        {"Loading 42 tokens from the pack", "Loading 42 tokens from the pack"},
        {"Session started for Hero", "Session started for Hero"},
        {R"({"sessionCount":3,"name":"Hero"})", R"({"sessionCount":3,"name":"Hero"})"},
        {"password=hunter2 user=Hero", "password=*** user=Hero"},
        {"Authorization: Basic dXNlcjpwdw==, next", "Authorization: Basic ***, next"},
        {"client_secret: abc; scope=all", "client_secret: ***; scope=all"},
    };
    const Redactor r;
    for (const auto& c : cases) EXPECT_EQ(r.redact(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace orvalis::app
