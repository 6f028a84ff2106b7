/*
 * Pins down the JSON form of accounts, sessions, users and tokens, without any file or encryption.
 * Writing is compared as exact text, so key order and the choice between null and leaving a key
 * out are part of the contract. Reading is looser about order and unknown keys, but strict about
 * types, required fields, repeated keys and trailing text.
 */
#include "session/records.hpp"

#include "json/writer.hpp"
#include "session/store_fixture.hpp"

#include <gtest/gtest.h>

namespace orvalis::app {
namespace {

using namespace orvalis::app::testing;

// An absent active id is written as null and empty permissions as [], while absent optional user
// fields leave no key at all. The adjacent literals join into one text, so the line breaks are not
// part of it.
TEST(SessionRecords, MinimalAccountsWriteInDeclarationOrderWithNullActive) {
    Accounts a;
    a.sessions.push_back({sample_session("u1"), false});
    EXPECT_EQ(write_accounts(a),
              R"({"active":null,"sessions":[{"session":{"accessToken":"access-1","refreshToken":"refresh-u1",)"
              R"("obtainedAt":1700000000123,"expiresInSec":3600,"user":{"userId":"u1","username":"name-u1",)"
              R"("uuid":"uuid-u1","permissions":[]}},"expired":false}]})");
}

TEST(SessionRecords, OptionalUserFieldsAreWrittenAfterPermissionsWhenPresent) {
    SessionUser u = sample_session("u1").user;
    u.permissions = {"a"};
    u.profile = json::Value(json::Array{1, "x"});
    u.skin_url = "s";
    u.cape_url = "c";
    u.skin_model = "slim";
    EXPECT_EQ(json::write_compact(to_json(u)),
              R"({"userId":"u1","username":"name-u1","uuid":"uuid-u1","permissions":["a"],"profile":[1,"x"],)"
              R"("skinUrl":"s","capeUrl":"c","skinModel":"slim"})");
}

TEST(SessionRecords, AccountsRoundTripThroughCompactJson) {
    auto back = parse_accounts(write_accounts(sample_accounts()));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, sample_accounts());
}

TEST(SessionRecords, ReadingTakesKeysInAnyOrderSkipsUnknownOnesAndAppliesDefaults) {
    // Covers several defaults at once: "active", "expired" and "permissions" are missing, and
    // "extra" is unknown and nested. The value of obtainedAt is 2^64 - 1, the largest that an
    // unsigned 64-bit field can hold, so going through a double or a signed type would spoil it.
    auto a = parse_accounts(R"( {"sessions":[{"extra":{"deep":[[{}]]},"session":{"user":{"uuid":"U","userId":"id",)"
                            R"("username":"n","profile":null,"skinUrl":null},"expiresInSec":0,)"
                            R"("obtainedAt":18446744073709551615,"refreshToken":"r","accessToken":"a"}}]} )");
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_FALSE(a->active.has_value());
    ASSERT_EQ(a->sessions.size(), 1u);
    const StoredSession& e = a->sessions[0];
    EXPECT_FALSE(e.expired);
    EXPECT_EQ(e.session.obtained_at, 18446744073709551615u);
    EXPECT_TRUE(e.session.user.permissions.empty());
    EXPECT_FALSE(e.session.user.profile.has_value()) << "null profile reads as absent";
    EXPECT_FALSE(e.session.user.skin_url.has_value());
    // A null profile is not remembered as null: written out again, the key disappears.
    EXPECT_EQ(write_accounts(*a).find("profile"), std::string::npos);
}

TEST(SessionRecords, ProfilePassesThroughAsAnyValue) {
    // Numbers keep their spelling: 1.50 must not become 1.5, nor -0 become 0. The profile
    // therefore has to hold number text and not a converted value.
    auto u = parse_session_user(R"({"userId":"i","username":"n","uuid":"u","profile":{"b":[1.50,-0,true]}})");
    ASSERT_TRUE(u) << u.error().text();
    ASSERT_TRUE(u->profile.has_value());
    EXPECT_EQ(json::write_compact(*u->profile), R"({"b":[1.50,-0,true]})");
}

// A document that must be refused, with a label that identifies it when the check fails.
struct Refused {
    const char* name;
    const char* text;
};

TEST(SessionRecords, DocumentsThatAreNoAccountsAreRefused) {
    const Refused cases[] = {
        {"no sessions", R"({"active":null})"},
        {"sessions null", R"({"active":null,"sessions":null})"},
        {"active number", R"({"active":1,"sessions":[]})"},
        {"duplicate active", R"({"active":null,"active":null,"sessions":[]})"},
        {"expired null", R"({"sessions":[{"session":{},"expired":null}]})"},
        {"trailing text", R"({"sessions":[]} x)"},
        {"not an object", R"("sessions")"},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_accounts(c.text)) << c.name;
    // The smallest accepted document, a counterpart to the refusals above: an empty list is enough
    // and "active" may be missing.
    EXPECT_TRUE(parse_accounts(R"({"sessions":[]})"));
}

TEST(SessionRecords, SessionNumbersMustBeUnsigned64BitIntegers) {
    // The text stops right after the obtainedAt colon, so each value is appended together with the
    // closing brace. 18446744073709551616 is 2^64, one more than fits, and 1e3 is refused although
    // it equals 1000.
    const char* base = R"({"accessToken":"a","refreshToken":"r","expiresInSec":1,)"
                       R"("user":{"userId":"i","username":"n","uuid":"u"},"obtainedAt":)";
    for (const char* bad : {"-1", "1.5", "1e3", "\"5\"", "18446744073709551616", "null"})
        EXPECT_FALSE(parse_session(std::string(base) + bad + "}")) << bad;
    EXPECT_TRUE(parse_session(std::string(base) + "0}"));
}

// Permissions may be left out but may not be null, whereas a null skinUrl reads as absent.
TEST(SessionRecords, UserRequiresItsThreeTextsAndAListOfPermissions) {
    const Refused cases[] = {
        {"no uuid", R"({"userId":"i","username":"n"})"},
        {"permissions null", R"({"userId":"i","username":"n","uuid":"u","permissions":null})"},
        {"permission not text", R"({"userId":"i","username":"n","uuid":"u","permissions":[1]})"},
        {"skinUrl number", R"({"userId":"i","username":"n","uuid":"u","skinUrl":5})"},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_session_user(c.text)) << c.name;
}

TEST(SessionRecords, MissingFieldIsNamed) {
    // Four fields are missing here; the error names the first of them in declaration order.
    auto r = parse_session(R"({"accessToken":"a"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "missing field `refreshToken`");
}

TEST(SessionRecords, UserReaderNamesTheRecordItReadsAs) {
    EXPECT_EQ(parse_session_user("null").error().message, "invalid type: null, expected struct SessionUser");
    // The second argument changes the record name in the error text, so a caller reading the same
    // shape under another name gets a fitting message.
    EXPECT_EQ(parse_session_user("null", "Me").error().message, "invalid type: null, expected struct Me");
}

// Space after the object is accepted, but a second JSON value behind it is not.
TEST(SessionRecords, TokensNeedAllThreeAndAcceptExtraKeys) {
    auto t = parse_tokens(R"({"accessToken":"a","refreshToken":"r","expiresInSec":60,"tokenType":"bearer"} )");
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(*t, (Tokens{"a", "r", 60}));
    EXPECT_FALSE(parse_tokens(R"({"accessToken":"a","refreshToken":"r"})"));
    EXPECT_FALSE(parse_tokens(R"({"accessToken":"a","refreshToken":"r","expiresInSec":-5})"));
    EXPECT_FALSE(parse_tokens(R"({"accessToken":"a","refreshToken":"r","expiresInSec":5} {})"));
}

}  // namespace
}  // namespace orvalis::app
