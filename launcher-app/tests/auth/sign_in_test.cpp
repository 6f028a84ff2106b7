// The sign-in flows against the loopback community server: browser request
// with polling, code entry, password with a second factor, and the common
// end that fetches the user and stores the session.

#include "auth/login.hpp"
#include "auth_fixture.hpp"
#include "session/accounts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvalis::app {
namespace {

using test::SignIn;

// Builds a fragment with a leading comma, to be appended to the scenario's other fields. Doubled
// braces are literal braces to fmt: "/api/v1/me" with {"status":401} gives
// ,"faults":{"/api/v1/me":{"status":401}}. The knob is inserted as it stands, so it must already
// be valid JSON.
std::string fault(std::string_view path, std::string_view knob) {
    return fmt::format(R"(,"faults":{{"{}":{}}})", path, knob);
}

TEST_F(SignIn, StartRepliesSortedKeysOpensTheHttpPageAndSendsBothHeadersWithoutABody) {
    auto started = call("auth_start");
    ASSERT_TRUE(started) << started.error();
    const auto& o = started->as_object();
    std::vector<std::string> keys_in_order;
    // Collected in iteration order, because the order of the keys is itself part of what is
    // checked.
    for (const auto& [k, v] : o) keys_in_order.push_back(k);
    EXPECT_EQ(keys_in_order,
              (std::vector<std::string>{"expiresInSec", "loginUrl", "pollIntervalSec", "requestId", "userCode"}));
    EXPECT_EQ(opener->opened(), std::vector<std::string>{std::string(*started->string_at("loginUrl"))});

    auto logged = server->requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "POST");
    EXPECT_EQ(logged[0].header("X-Launcher-Version"), "0.3.1");
    EXPECT_EQ(logged[0].header("X-Launcher-Platform"), "linux");
    // An empty POST still states its length as 0, but names no content type because there is no
    // content.
    EXPECT_EQ(logged[0].header("Content-Length"), "0");
    EXPECT_FALSE(logged[0].header("Content-Type").has_value());
}

// The scheme decides only whether the browser is opened. The command still succeeds and returns
// the address to the caller, a poll interval of 0 is passed on unchanged, and the unknown field x
// is dropped from the reply.
TEST_F(SignIn, StartOpensNoPageThatIsNotHttp) {
    scenario(test::scenario_with(fault(
        "/api/v1/auth/request",
        R"({"status":200,"body":"{\"requestId\":\"r\",\"userCode\":\"c\",\"loginUrl\":\"file:///etc/passwd\",\"expiresInSec\":5,\"pollIntervalSec\":0,\"x\":1}"})")));
    auto started = call("auth_start");
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(
        test::SignIn::compact(started),
        R"({"expiresInSec":5,"loginUrl":"file:///etc/passwd","pollIntervalSec":0,"requestId":"r","userCode":"c"})");
    EXPECT_TRUE(opener->opened().empty());
}

TEST_F(SignIn, StartFailuresAreWordedByWhereTheyHappened) {
    const std::string url = server->api_base() + "/auth/request";
    // The status is checked before the body, so a 400 fails even with a complete, valid reply.
    // Status failures name the step and the address; body failures carry just the parser's text.
    // Its columns count from 1: the missing field is reported at the closing brace, column 74, and
    // 4294967296, one above the u32 maximum, at its last digit, column 79.
    struct Case {
        std::string knob;
        std::string text;
    } cases[] = {
        {R"({"status":503,"body":"<html>busy</html>"})", "auth/request: " + url + " → HTTP 503 Service Unavailable"},
        {R"({"status":400,"body":"{\"requestId\":\"r\",\"userCode\":\"c\",\"loginUrl\":\"http://x\",\"expiresInSec\":5,\"pollIntervalSec\":1}"})",
         "auth/request: " + url + " → HTTP 400 Bad Request"},
        {R"({"status":200,"body":"<html>"})", "expected value at line 1 column 1"},
        {R"({"status":200,"body":"{\"requestId\":\"r\",\"userCode\":\"c\",\"loginUrl\":\"http://x\",\"pollIntervalSec\":1}"})",
         "missing field `expiresInSec` at line 1 column 74"},
        {R"({"status":200,"body":"{\"requestId\":\"r\",\"userCode\":\"c\",\"loginUrl\":\"http://x\",\"expiresInSec\":4294967296,\"pollIntervalSec\":1}"})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 79"},
    };
    for (const auto& c : cases) {
        scenario(test::scenario_with(fault("/api/v1/auth/request", c.knob)));
        auto r = call("auth_start");
        ASSERT_FALSE(r) << c.knob;
        EXPECT_EQ(r.error(), c.text) << c.knob;
    }
    EXPECT_TRUE(opener->opened().empty()) << "no failure opens the browser";

    // Points the launcher at a port where no server is expected, so the failure comes from the
    // connection. Only the start of the text is compared, as the rest depends on the connection
    // error.
    make_state("http://127.0.0.1:1");
    auto unreachable = call("auth_start");
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("auth/request: http://127.0.0.1:1/api/v1/auth/request: "))
        << unreachable.error();
}

TEST_F(SignIn, BrowserRequestIsConfirmedOnceThroughItsPageAndTheAccountIsListed) {
    auto started = call("auth_start");
    ASSERT_TRUE(started) << started.error();
    const std::string id(*started->string_at("requestId"));
    // The request stays pending until its page is visited with the same request id; the next poll
    // then fetches the user and stores the session.
    EXPECT_EQ(compact(call("auth_poll", json::Map{{"requestId", id}})), R"({"status":"pending"})");

    (void)login_code("request=" + id + "&user=alice");
    auto confirmed = call("auth_poll", json::Map{{"requestId", id}});
    EXPECT_EQ(compact(confirmed),
              R"({"status":"confirmed","user":{"permissions":["play"],"skinUrl":")" + server->base_url() +
                  R"(/dl/skins/alice.png","userId":"u-alice","username":"alice","uuid":"a1b2-C3"}})");
    // A confirmation is handed out once. Polling the same id again answers expired, so a caller
    // has to stop after the first confirmed reply, but the stored account remains listed.
    EXPECT_EQ(compact(call("auth_poll", json::Map{{"requestId", id}})), R"({"status":"expired"})");
    EXPECT_EQ(
        compact(call("list_accounts")),
        R"([{"active":true,"expired":false,"profile":null,"userId":"u-alice","username":"alice","uuid":"a1b2-C3"}])");

    auto logged = server->requests();
    auto me = std::find_if(logged.begin(), logged.end(), [](const auto& r) { return r.path == "/api/v1/me"; });
    // Must be an assertion that stops the test, since the next check dereferences the iterator.
    ASSERT_NE(me, logged.end());
    EXPECT_TRUE(me->header("Authorization").value_or("").starts_with("Bearer at-"));
}

// The fault is registered under the encoded path, so it applies only if the slash in the id goes
// out as %2F. The 404 is reported as an error although its body says expired: the body of a failed
// poll does not become a status.
TEST_F(SignIn, PollOfAnUnknownRequestIsAStatusFailureAndTheIdStaysOnePathSegment) {
    scenario(test::scenario_with(
        fault("/api/v1/auth/request/x%2Fy/status", R"({"status":404,"body":"{\"status\":\"expired\"}"})")));
    auto r = call("auth_poll", json::Map{{"requestId", "x/y"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "auth/status: " + server->api_base() + "/auth/request/x%2Fy/status → HTTP 404 Not Found");
}

// Separators, spaces, backslashes, control characters and the bytes of non-ASCII characters are
// encoded one byte at a time, so the two UTF-8 bytes of é become %C3%A9. A percent sign is kept,
// which means 50%25 is not encoded twice, but also that the function does not escape a literal
// percent sign.
TEST(PathSegment, EncodesWhatWouldLeaveTheSegmentAndKeepsTheRest) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc-1_2.3~", "abc-1_2.3~"},
        {"a/b?c#d", "a%2Fb%3Fc%23d"},
        {"a b\\c", "a%20b%5Cc"},
        {std::string("a\x01\x7f", 3), "a%01%7F"},
        {"é", "%C3%A9"},
        {"50%25&x=1;y", "50%25&x=1;y"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_segment(c.in), c.out) << c.in;
}

TEST_F(SignIn, CodeIsRedeemedOnceAndSentAsGiven) {
    const std::string code = login_code("user=bob");
    auto first = call("auth_submit_code", json::Map{{"userCode", code}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first->string_at("status"), "confirmed");
    EXPECT_EQ(compact(call("auth_submit_code", json::Map{{"userCode", code}})), R"({"status":"invalid"})");
    EXPECT_EQ(compact(call("auth_submit_code", json::Map{{"userCode", " " + code}})), R"({"status":"invalid"})");
    // The invalid answer alone would not show that the space was kept, as the code was already
    // redeemed by then. The logged body does.
    EXPECT_EQ(server->requests().back().body, R"({"userCode":" )" + code + R"("})");
    EXPECT_EQ(server->requests().back().header("Content-Type"), "application/json");
}

TEST_F(SignIn, PasswordSignInWithoutASecondFactorStoresTheSession) {
    auto r = sign_in();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r->string_at("status"), "confirmed");
    Accounts a = stored();
    ASSERT_EQ(a.sessions.size(), 1u);
    EXPECT_EQ(a.active, "u-alice");
    // The start time is the test clock in milliseconds while the lifetime is in seconds, so code
    // that compares the two has to convert.
    EXPECT_EQ(a.sessions[0].session.obtained_at, 1'800'000'000'000u);
    EXPECT_EQ(a.sessions[0].session.expires_in_sec, 3600u);
}

TEST_F(SignIn, WrongPasswordIsInvalidAndTheBodyGoesOutSortedAndUnchanged) {
    // A wrong password is an ordinary reply with a status, not an error. The spaces around the
    // password must survive, because trimming would change what the user typed.
    EXPECT_EQ(compact(call("auth_password_login", json::Map{{"username", "u"}, {"password", " p "}})),
              R"({"status":"invalid"})");
    auto sent = server->requests().back();
    EXPECT_EQ(sent.body, R"({"password":" p ","username":"u"})");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("X-Launcher-Version"), "0.3.1");
    EXPECT_EQ(sent.header("X-Launcher-Platform"), "linux");
    EXPECT_TRUE(stored().sessions.empty());
}

TEST_F(SignIn, SecondFactorByCodeCountsAttemptsThenExpires) {
    auto mfa = sign_in("bob", "pw2");
    ASSERT_TRUE(mfa) << mfa.error();
    std::vector<std::string> keys_in_order;
    for (const auto& [k, v] : mfa->as_object()) keys_in_order.push_back(k);
    EXPECT_EQ(keys_in_order, (std::vector<std::string>{"channels", "mfaToken", "status"}));
    EXPECT_EQ(json::write_compact(*mfa->get("channels")), R"([{"hint":"@bob","type":"telegram"},{"type":"totp"}])");
    const std::string token(*mfa->string_at("mfaToken"));
    EXPECT_TRUE(server->requests().back().header("X-Launcher-Version").has_value());

    // The same token is used for each wrong code, and the count left falls from 2 to 0.
    for (int left : {2, 1, 0}) {
        EXPECT_EQ(compact(call("auth_mfa_code", json::Map{{"mfaToken", token}, {"code", "000000"}})),
                  fmt::format(R"({{"attemptsLeft":{},"status":"invalid"}})", left));
    }
    auto last = server->requests().back();
    EXPECT_EQ(last.body, R"({"code":"000000","mfaToken":")" + token + R"("})");
    EXPECT_FALSE(last.header("X-Launcher-Version").has_value()) << "only the password request carries them";
    // 123456 is the right code, as the fresh token below shows. It is refused here because the
    // attempts on this token are used up; the way on is a new password sign-in, which issues
    // another token.
    EXPECT_EQ(compact(call("auth_mfa_code", json::Map{{"mfaToken", token}, {"code", "123456"}})),
              R"({"status":"expired"})");

    auto again = sign_in("bob", "pw2");
    const std::string fresh(*again->string_at("mfaToken"));
    auto ok = call("auth_mfa_code", json::Map{{"mfaToken", fresh}, {"code", "123456"}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok->string_at("status"), "confirmed");
    EXPECT_EQ(stored().active, "u-bob");
}

// Polling before a message was sent is allowed and answers pending. After the send the test server
// confirms on the next poll, and that uses up the token.
TEST_F(SignIn, SecondFactorByMessengerIsPendingUntilSentThenFollowsTheAccount) {
    auto mfa = sign_in("bob", "pw2");
    ASSERT_TRUE(mfa) << mfa.error();
    const std::string token(*mfa->string_at("mfaToken"));
    EXPECT_EQ(compact(call("auth_mfa_poll", json::Map{{"mfaToken", token}})), R"({"status":"pending"})");
    EXPECT_EQ(compact(call("auth_mfa_send", json::Map{{"mfaToken", token}, {"channel", "telegram"}})),
              R"({"expiresInSec":300,"status":"sent"})");
    EXPECT_EQ(server->requests().back().body, R"({"channel":"telegram","mfaToken":")" + token + R"("})");
    auto ok = call("auth_mfa_poll", json::Map{{"mfaToken", token}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok->string_at("status"), "confirmed");
    EXPECT_EQ(compact(call("auth_mfa_send", json::Map{{"mfaToken", token}, {"channel", "telegram"}})),
              R"({"status":"expired"})")
        << "a used second factor is gone: 404";
}

TEST_F(SignIn, SecondFactorRepliesThatTheServerShapes) {
    const std::string send_url = server->api_base() + "/auth/mfa/send";
    const std::string poll_url = server->api_base() + "/auth/mfa/poll";
    // For a send, 200 and 201 both mean sent: expiresInSec is passed on with whatever type it has,
    // or as null when absent, and a status in the body is ignored. An empty body is still a parse
    // error. For a poll, null fields are left out, tokens are withheld from the reply, and the
    // status must match confirmed exactly, so "Confirmed " is passed on as an unknown status. Type
    // errors name the kind of value but not its content. The duplicate key is reported at its
    // closing quote, column 22.
    struct Case {
        std::string command;
        std::string path;
        std::string knob;
        std::string reply;
    } cases[] = {
        {"auth_mfa_send", "/api/v1/auth/mfa/send", R"({"status":200,"body":"{\"expiresInSec\":\"120\"}"})",
         R"({"expiresInSec":"120","status":"sent"})"},
        {"auth_mfa_send", "/api/v1/auth/mfa/send", R"({"status":200,"body":"[1]"})",
         R"({"expiresInSec":null,"status":"sent"})"},
        {"auth_mfa_send", "/api/v1/auth/mfa/send", R"({"status":201,"body":"{\"status\":\"expired\"}"})",
         R"({"expiresInSec":null,"status":"sent"})"},
        {"auth_mfa_send", "/api/v1/auth/mfa/send", R"({"status":200,"body":""})",
         "error: EOF while parsing a value at line 1 column 0"},
        {"auth_mfa_send", "/api/v1/auth/mfa/send", R"({"status":500})",
         "error: auth/mfa/send: " + send_url + " → HTTP 500 Internal Server Error"},
        {"auth_mfa_poll", "/api/v1/auth/mfa/poll", R"({"status":500})",
         "error: auth/mfa/poll: " + poll_url + " → HTTP 500 Internal Server Error"},
        {"auth_mfa_poll", "/api/v1/auth/mfa/poll", R"({"status":404})",
         "error: auth/mfa/poll: " + poll_url + " → HTTP 404 Not Found"},
        {"auth_mfa_poll", "/api/v1/auth/mfa/poll",
         R"({"status":200,"body":"{\"status\":\"denied\",\"channels\":null,\"attemptsLeft\":3,\"tokens\":{\"accessToken\":\"a\",\"refreshToken\":\"r\",\"expiresInSec\":1}}"})",
         R"({"attemptsLeft":3,"status":"denied"})"},
        {"auth_mfa_poll", "/api/v1/auth/mfa/poll",
         R"({"status":200,"body":"{\"status\":\"Confirmed \",\"channels\":[]}"})",
         R"({"channels":[],"status":"Confirmed "})"},
        {"auth_mfa_poll", "/api/v1/auth/mfa/poll", R"({"status":200,"body":"{\"status\":\"confirmed\"}"})",
         "error: confirmed без токенов"},
        {"auth_mfa_poll", "/api/v1/auth/mfa/poll", R"({"status":200,"body":"{\"status\":\"x\",\"status\":\"y\"}"})",
         "error: duplicate field `status` at line 1 column 22"},
        {"auth_mfa_poll", "/api/v1/auth/mfa/poll", R"({"status":200,"body":"{\"status\":\"x\",\"attemptsLeft\":-1}"})",
         "error: invalid value: integer, expected u32 at line 1 column 31"},
        {"auth_mfa_poll", "/api/v1/auth/mfa/poll", R"({"status":200,"body":"{\"status\":\"x\",\"attemptsLeft\":2.5}"})",
         "error: invalid type: floating point, expected u32 at line 1 column 32"},
        {"auth_mfa_poll", "/api/v1/auth/mfa/poll",
         R"({"status":200,"body":"{\"status\":\"x\",\"attemptsLeft\":\"3\"}"})",
         "error: invalid type: string, expected u32 at line 1 column 32"},
        {"auth_mfa_poll", "/api/v1/auth/mfa/poll",
         R"({"status":200,"body":"{\"status\":\"confirmed\",\"tokens\":{\"accessToken\":\"secret-a\",\"refreshToken\":7,\"expiresInSec\":1}}"})",
         "error: invalid type: integer, expected a string at line 1 column 73"},
    };
    for (const auto& c : cases) {
        scenario(test::scenario_with(fault(c.path, c.knob)));
        // A send also needs the channel, while a poll takes the token alone.
        auto args = c.command == "auth_mfa_send" ? json::Map{{"mfaToken", "t"}, {"channel", "c"}}
                                                 : json::Map{{"mfaToken", "t"}};
        // Failures are rendered with the prefix "error: ", which lets one table hold both replies
        // and error texts.
        EXPECT_EQ(compact(call(c.command, args)), c.reply) << c.knob;
    }
    EXPECT_TRUE(stored().sessions.empty()) << "no failure and no other status stores anything";
}

TEST_F(SignIn, RefusedCurrentUserStoresNothingAndSixthAccountGetsTheLimit) {
    // The user is fetched before anything is stored, so good tokens with a refused or incomplete
    // user leave no store file behind.
    scenario(test::scenario_with(fault("/api/v1/me", R"({"status":401})")));
    auto refused = sign_in();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "/me: " + server->api_base() + "/me → HTTP 401 Unauthorized");
    EXPECT_FALSE(fs::exists(store_file()));

    scenario(
        test::scenario_with(fault("/api/v1/me", R"({"status":200,"body":"{\"userId\":\"x\",\"username\":\"x\"}"})")));
    auto no_uuid = sign_in();
    ASSERT_FALSE(no_uuid);
    EXPECT_EQ(no_uuid.error(), "missing field `uuid` at line 1 column 29");

    scenario(test::scenario_with());
    // Fills the store directly, without the server. Distinct ids give five separate entries, and
    // each save makes its own entry active, which leaves other-4 active at the end.
    for (int i = 0; i < 5; ++i) {
        Session s;
        s.access_token = "a";
        s.refresh_token = "r";
        s.expires_in_sec = 3600;
        s.user.user_id = s.user.username = s.user.uuid = "other-" + std::to_string(i);
        ASSERT_TRUE(save_session(store_file(), *keys, s));
    }
    auto sixth = sign_in();
    ASSERT_FALSE(sixth);
    EXPECT_EQ(sixth.error(), "на устройстве уже 5 аккаунтов — удалите один, чтобы добавить новый");
    // The refused sign-in must neither push out an existing account nor change the active one.
    EXPECT_EQ(stored().sessions.size(), 5u);
    EXPECT_EQ(stored().active, "other-4");
}

// The lifetime has the wrong type, so parsing fails on a reply that already contains both tokens.
// The shared SECRET prefix lets one search cover the password, the two tokens and the rejected
// value itself, which a parser could easily quote in its message.
TEST_F(SignIn, FailedSignInTextsCarryNoSecret) {
    scenario(test::scenario_with(fault(
        "/api/v1/auth/password",
        R"({"status":200,"body":"{\"status\":\"confirmed\",\"tokens\":{\"accessToken\":\"SECRET-A\",\"refreshToken\":\"SECRET-R\",\"expiresInSec\":\"SECRET-E\"}}"})")));
    auto r = call("auth_password_login", json::Map{{"username", "alice"}, {"password", "SECRET-P"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().find("SECRET"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace orvalis::app
