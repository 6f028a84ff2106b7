// list_profiles through the command table against the loopback community
// server: the showcase needs a signed-in account and comes back as the
// server's document, read by the JSON module.

#include "auth/auth_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace orvalis::app::test {
namespace {

class Showcase : public SignIn {
protected:
    void profiles(std::string_view text) { orvalis::testing::write_file(dir.path() / "api/v1/profiles.json", text); }
};

TEST_F(Showcase, WithoutASessionNothingIsSent) {
    profiles("[]");
    EXPECT_EQ(compact(call("list_profiles")), "error: нужен вход: витрина профилей доступна по сессии");
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(Showcase, SignedInTheDocumentComesBackWithMembersInByteOrderAndNumbersAsWritten) {
    profiles(R"([{"b":1.50,"a":2,"a":3,"banner":"{{base}}/dl/x.png"}])");
    ASSERT_TRUE(sign_in());
    server->clear_log();
    EXPECT_EQ(compact(call("list_profiles")),
              R"([{"a":3,"b":1.50,"banner":")" + server->base_url() + R"(/dl/x.png"}])");
    auto sent = server->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/api/v1/profiles");
    EXPECT_EQ(sent[0].header("Authorization").value_or("").substr(0, 10), "Bearer at-");
}

TEST_F(Showcase, RefusalsNameTheirCause) {
    ASSERT_TRUE(sign_in());
    profiles("[1,");
    EXPECT_EQ(compact(call("list_profiles")).substr(0, 17), "error: /profiles:");
    scenario(scenario_with(R"(,"faults":{"/api/v1/profiles":{"status":401}})"));
    EXPECT_EQ(compact(call("list_profiles")),
              "error: /profiles: " + server->api_base() + "/profiles → HTTP 401 Unauthorized");
}

// A token the server refuses (a revoked session) is renewed once and the
// request repeated once; a refused renewal marks the account expired, and
// the page is told that a sign-in is needed.
TEST_F(Showcase, ARefusedTokenIsRenewedOnceAndARefusedRenewalEndsTheSession) {
    struct Case {
        const char* faults;
        const char* answer;  // "document", "needs session" or "refused"
        std::size_t refreshes;
        std::size_t requests;  // of /profiles
        bool expired;
    };
    const Case cases[] = {
        {R"("/api/v1/profiles":{"status":401,"times":1})", "document", 1, 2, false},
        {R"("/api/v1/profiles":{"status":401},"/api/v1/auth/refresh":{"status":401})", "needs session", 1, 1, true},
        {R"("/api/v1/profiles":{"status":401})", "refused", 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        profiles("[]");
        scenario(scenario_with(""));
        ASSERT_TRUE(sign_in());
        scenario(scenario_with(std::string(R"(,"faults":{)") + c.faults + "}"));
        server->clear_log();
        const std::string reply = compact(call("list_profiles"));
        if (std::string_view(c.answer) == "document") EXPECT_EQ(reply, "[]");
        else if (std::string_view(c.answer) == "needs session")
            EXPECT_EQ(reply, "error: нужен вход: витрина профилей доступна по сессии");
        else EXPECT_EQ(reply, "error: /profiles: " + server->api_base() + "/profiles → HTTP 401 Unauthorized");
        EXPECT_EQ(server->count("/api/v1/auth/refresh"), c.refreshes);
        EXPECT_EQ(server->count("/api/v1/profiles"), c.requests);
        EXPECT_EQ(compact(call("get_me")) == "null", c.expired);
    }
}

}  // namespace
}  // namespace orvalis::app::test
