#pragma once

// A signed-in world for the sign-in tests: the loopback community server with
// accounts in its scenario, an AppState on a temporary data folder with the
// in-memory credential store, a recording opener and a settable wall clock.

#include "commands/run_command.hpp"
#include "commands/table.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/fake/credential_store_fake.hpp"
#include "platform/fake/opener.hpp"
#include "session/store.hpp"
#include "state/app_state.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>

namespace orvalis::app::test {

// Two accounts: "alice" signs in with a password alone, "bob" needs a second factor.
inline std::string scenario_with(std::string_view extra = "", std::string_view alice_user_extra = "") {
    return fmt::format(
        R"({{"tokenLifetimeSec":3600{},"accounts":[)"
        R"({{"username":"alice","password":"pw","user":{{"userId":"u-alice","username":"alice","uuid":"a1b2-C3",)"
        R"("permissions":["play"],"skinUrl":"{{{{base}}}}/dl/skins/alice.png"{}}}}},)"
        R"({{"username":"bob","password":"pw2","mfa":[{{"type":"telegram","hint":"@bob"}},{{"type":"totp"}}],)"
        R"("totp":"123456","messenger":"confirm","user":{{"userId":"u-bob","username":"bob","uuid":"b0b"}}}}]}})",
        extra, alice_user_extra);
}

class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        orvalis::testing::write_scenario(dir.path(), scenario_with());
        server = std::make_unique<orvalis::testing::CommunityServer>(dir.path());
        ASSERT_TRUE(server->running()) << server->error();
        make_state(server->base_url());
    }

    void make_state(std::string base) {
        AppStateInit init;
        init.data_dir = data.path();
        init.base_url = std::move(base);
        init.opener = opener;
        init.credentials = keys;
        init.wall_clock = [this] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms.load()));
        };
        state = std::make_shared<AppState>(std::move(init));
    }

    void scenario(std::string_view text) { orvalis::testing::write_scenario(dir.path(), text); }

    CommandResult call(std::string_view name, const json::Value& args = json::Map{}) {
        return test::run_command(CommandContext{state}, name, args);
    }
    static std::string compact(const CommandResult& r) { return r ? json::write_compact(*r) : "error: " + r.error(); }

    // Signs in by password (no second factor) and answers the reply.
    CommandResult sign_in(std::string_view user = "alice", std::string_view password = "pw") {
        return call("auth_password_login", json::Map{{"username", user}, {"password", password}});
    }

    // The code that the sign-in page shows for `query` ("request=ID&user=NAME").
    std::string login_code(const std::string& query) {
        httplib::Client client("127.0.0.1", server->port());
        auto page = client.Get("/login?" + query);
        EXPECT_TRUE(page);
        if (!page) return {};
        std::smatch m;
        EXPECT_TRUE(std::regex_search(page->body, m, std::regex("orvalis://auth/callback\\?code=([^\"<]+)")))
            << page->body;
        return m.size() > 1 ? m[1].str() : std::string();
    }

    Accounts stored() { return load_accounts(session_store_path(data.path()), *keys); }
    fs::path store_file() const { return session_store_path(data.path()); }

    orvalis::testing::TempDir dir;
    orvalis::testing::TempDir data;
    std::unique_ptr<orvalis::testing::CommunityServer> server;
    std::shared_ptr<platform::FakeCredentialStore> keys = std::make_shared<platform::FakeCredentialStore>();
    std::shared_ptr<platform::RecordingOpener> opener = std::make_shared<platform::RecordingOpener>();
    std::atomic<std::int64_t> now_ms{1'800'000'000'000};
    std::shared_ptr<AppState> state;
};

}  // namespace orvalis::app::test
