// The valid session: when the stored tokens are used as they are, when they
// are renewed, and what a failed renewal leaves in the store.

#include "auth/session.hpp"
#include "auth_fixture.hpp"
#include "session/accounts.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

using test::SignIn;

// A session is fresh while its age plus a 60 second margin stays below its lifetime. With 3600 s
// the last fresh age is 3,539,999 ms, since 3,540,000 + 60,000 reaches 3,600,000. A lifetime of 60
// s or less is therefore due from the first moment. A clock standing before obtained_at gives age
// 0 instead of a wrapped, huge one, so 61 s is still fresh at t - 5000 while 60 s is still due.
TEST(Freshness, WorkedValues) {
    const std::uint64_t t = 1'000'000;
    struct Case {
        std::uint64_t expires;
        std::uint64_t now;
        bool fresh;
    } cases[] = {
        {3600, t + 3'539'999, true},
        {3600, t + 3'540'000, false},
        {61, t + 999, true},
        {61, t + 1000, false},
        {60, t, false},
        {0, t, false},
        {61, t - 5000, true},
        {60, t - 5000, false},
        {61, 0, true},
    };
    for (const auto& c : cases) {
        Session s;
        s.obtained_at = t;
        s.expires_in_sec = c.expires;
        // The unsigned difference wraps for times before t; the cast turns it back into a negative
        // offset such as -5000 in the failure text.
        EXPECT_EQ(is_fresh(s, c.now), c.fresh) << c.expires << " at +" << (static_cast<std::int64_t>(c.now - t));
    }
}

// The reading is clamped, because a negative value converted straight to unsigned would be a huge
// time and make stored tokens look long overdue.
TEST_F(SignIn, ClockBefore1970CountsAsZero) {
    now_ms = -5000;
    EXPECT_EQ(unix_millis_now(*state), 0u);
}

TEST_F(SignIn, FreshTokensSendNothingAndWriteNothing) {
    ASSERT_TRUE(sign_in());
    const std::string before = orvalis::testing::read_file_text(store_file());
    server->clear_log();
    // One second short of the renewal point for a 3600 s lifetime: 3,539,000 + 60,000 = 3,599,000.
    now_ms += 3'539'000;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*call("get_me")->string_at("userId"), "u-alice");
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(orvalis::testing::read_file_text(store_file()), before);
}

TEST_F(SignIn, DueTokensAreRenewedAndOnlyThatEntryChanges) {
    ASSERT_TRUE(sign_in("alice"));
    const std::string code = login_code("user=bob");
    ASSERT_TRUE(call("auth_submit_code", json::Map{{"userCode", code}}));
    // Bob's sign-in adds a second entry. Switching back makes alice, at index 0, the account to
    // renew and leaves bob at index 1 as the control.
    ASSERT_TRUE(call("switch_account", json::Map{{"userId", "u-alice"}}));
    const Accounts before = stored();
    server->clear_log();

    now_ms += 3'540'000;
    auto session = valid_session(*state);
    ASSERT_TRUE(session);
    ASSERT_EQ(server->count("/api/v1/auth/refresh"), 1u);
    auto sent = server->requests()[0];
    // The refresh token travels in the body, and the request carries neither the old access token
    // nor the launcher version header.
    EXPECT_EQ(sent.body, R"({"refreshToken":")" + before.sessions[0].session.refresh_token + R"("})");
    EXPECT_FALSE(sent.header("Authorization").has_value());
    EXPECT_FALSE(sent.header("X-Launcher-Version").has_value());

    const Accounts after = stored();
    EXPECT_EQ(after.active, "u-alice");
    EXPECT_EQ(after.sessions[1], before.sessions[1]) << "the other entry is untouched";
    const Session& renewed = after.sessions[0].session;
    EXPECT_NE(renewed.access_token, before.sessions[0].session.access_token);
    EXPECT_NE(renewed.refresh_token, before.sessions[0].session.refresh_token);
    // The new lifetime is counted from the launcher's own clock, and the user data is carried over
    // from the old entry.
    EXPECT_EQ(renewed.obtained_at, static_cast<std::uint64_t>(now_ms.load()));
    EXPECT_EQ(renewed.user, before.sessions[0].session.user);
    EXPECT_EQ(*session, renewed);
}

TEST_F(SignIn, RefusedOrUnreadableRenewalMarksOnlyTheActiveEntryExpired) {
    // The backslashes are literal characters of the raw string: this text is pasted into a JSON
    // string inside the scenario, which needs its inner quotes escaped.
    const std::string tokens_ok = R"({\"accessToken\":\"a\",\"refreshToken\":\"r\",\"expiresInSec\":100})";
    // A refusal, a missing expiresInSec and text after the closing brace all count as failed
    // renewals, while an unknown extra field is accepted.
    struct Case {
        std::string knob;
        bool renewed;
    } cases[] = {
        {R"({"status":401,"body":"{\"error\":\"no\"}"})", false},
        {R"({"status":200,"body":"{\"accessToken\":\"a\",\"refreshToken\":\"r\"}"})", false},
        {R"({"status":200,"body":")" + tokens_ok + R"( x"})", false},
        {R"({"status":200,"body":"{\"accessToken\":\"a\",\"refreshToken\":\"r\",\"expiresInSec\":100,\"more\":[1]}"})",
         true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(save_accounts(store_file(), *keys, Accounts{}));
        // 30 s is below the 60 s margin, so the tokens are due at once and the clock need not
        // move.
        scenario(test::scenario_with(R"(,"tokenLifetimeSec":30)"));
        ASSERT_TRUE(sign_in("alice"));
        scenario(test::scenario_with(R"(,"tokenLifetimeSec":30,"faults":{"/api/v1/auth/refresh":)" + c.knob + "}"));
        auto session = valid_session(*state);
        EXPECT_EQ(session.has_value(), c.renewed) << c.knob;
        const Accounts after = stored();
        ASSERT_EQ(after.sessions.size(), 1u);
        EXPECT_EQ(after.sessions[0].expired, !c.renewed) << c.knob;
        EXPECT_EQ(after.active, "u-alice");
    }
}

TEST_F(SignIn, ExpiredActiveEntryIsNeverRenewedAndSwitchingToItAnswersExpiredUnsent) {
    scenario(test::scenario_with(R"(,"tokenLifetimeSec":30,"faults":{"/api/v1/auth/refresh":{"status":401}})"));
    ASSERT_TRUE(sign_in("alice"));
    scenario(test::scenario_with(R"(,"faults":{"/api/v1/auth/refresh":{"status":401}})"));
    // This reply merely asks bob for a second factor and stores no session; the code on the next
    // line is what signs him in.
    ASSERT_TRUE(sign_in("bob", "pw2").has_value());
    ASSERT_TRUE(call("auth_submit_code", json::Map{{"userCode", login_code("user=bob")}}));
    EXPECT_EQ(compact(call("switch_account", json::Map{{"userId", "u-alice"}})), R"({"status":"expired"})");
    // The first switch finds alice's 30 s tokens due, tries one renewal and records the refusal.
    // The later calls see the stored expired mark and answer without trying again.
    EXPECT_EQ(server->count("/api/v1/auth/refresh"), 1u);
    EXPECT_TRUE(stored().sessions[0].expired);

    server->clear_log();
    EXPECT_EQ(compact(call("switch_account", json::Map{{"userId", "u-alice"}})), R"({"status":"expired"})");
    EXPECT_EQ(compact(call("get_me")), "null");
    EXPECT_EQ(compact(call("refresh_me")), "null");
    EXPECT_TRUE(server->requests().empty()) << "an expired entry sends nothing";
    EXPECT_EQ(stored().active, "u-alice") << "the switch is stored before the check";
}

TEST_F(SignIn, ConcurrentCallsOnDueTokensShareOneRenewal) {
    scenario(test::scenario_with(R"(,"tokenLifetimeSec":30)"));
    ASSERT_TRUE(sign_in());
    // The delay holds the first renewal open while the other threads arrive. The lifetime stays at
    // 30 s, so tokens renewed with it would be due again at once: waiting callers must take over
    // the finished result, as repeating the freshness check would send further requests.
    scenario(test::scenario_with(R"(,"tokenLifetimeSec":30,"faults":{"/api/v1/auth/refresh":{"delayMs":800}})"));
    server->clear_log();
    std::vector<std::optional<Session>> got(8);
    {
        // Leaving this scope joins the threads, so each has written its own element before the
        // results are read.
        std::vector<std::jthread> threads;
        for (auto& g : got) threads.emplace_back([&] { g = valid_session(*state); });
    }
    EXPECT_EQ(server->count("/api/v1/auth/refresh"), 1u);
    for (const auto& g : got) {
        ASSERT_TRUE(g);
        EXPECT_EQ(*g, stored().sessions[0].session);
    }
}

TEST_F(SignIn, RenewalOfAnAccountRemovedMeanwhileAddsNothing) {
    scenario(test::scenario_with(R"(,"tokenLifetimeSec":30)"));
    ASSERT_TRUE(sign_in());
    scenario(test::scenario_with(R"(,"tokenLifetimeSec":30,"faults":{"/api/v1/auth/refresh":{"delayMs":600}})"));
    // Starts with a value so that the final check proves the call returned an empty result.
    // Declared before the thread, it also outlives it if an assertion returns early.
    std::optional<Session> got = Session{};
    std::jthread renewing([&] { got = valid_session(*state); });
    // The server logs the request before its delay: once it is logged, the
    // renewal is under way and the removal comes while it waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server->count("/api/v1/auth/refresh") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(server->count("/api/v1/auth/refresh"), 1u);
    ASSERT_TRUE(call("remove_account", json::Map{{"userId", "u-alice"}}));
    // The join must come before both checks: it makes reading got free of a race and gives the
    // late renewal its chance to write. Removing the last account deleted the store file, and the
    // renewal must not create it again.
    renewing.join();
    EXPECT_FALSE(got);
    EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(SignIn, NoSessionWithoutAStoreAnActiveIdOrItsEntry) {
    EXPECT_FALSE(valid_session(*state));
    ASSERT_TRUE(sign_in());
    Accounts a = stored();
    a.active.reset();
    ASSERT_TRUE(save_accounts(store_file(), *keys, a));
    EXPECT_FALSE(valid_session(*state));
    a.active = "nobody";
    ASSERT_TRUE(save_accounts(store_file(), *keys, a));
    EXPECT_FALSE(valid_session(*state));
    a.active = "u-alice";
    ASSERT_TRUE(save_accounts(store_file(), *keys, a));
    // The same tokens work once the active id names their entry again, so the refusals above came
    // from the id and left the entry usable.
    EXPECT_TRUE(valid_session(*state));
}

}  // namespace
}  // namespace orvalis::app
