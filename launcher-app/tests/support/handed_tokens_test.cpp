#include "support/handed_tokens.hpp"

#include "platform/fake/credential_store_fake.hpp"
#include "platform/fake/memory.hpp"
#include "platform/fake/opener.hpp"
#include "session/store.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace orvalis::app {
namespace {

using orvalis::testing::TempDir;

// Two launcher runs remember the tokens of their launches at the same time:
// each writes the file over and over, and no entry of either is lost.
TEST(HandedTokens, TwoProcessesThatRememberAtOnceLoseNoEntry) {
    TempDir tmp;
    auto keys = std::make_shared<platform::FakeCredentialStore>();
    Accounts accounts;
    Session s;
    s.access_token = "access-token-of-u1-0123456789";
    s.user.user_id = "u1";
    accounts.sessions.push_back({s, false});
    accounts.active = "u1";
    ASSERT_TRUE(save_accounts(session_store_path(tmp.path()), *keys, accounts));
    constexpr int kRuns = 2;
    constexpr int kLaunches = 60;
    auto token = [](int run, int launch) {
        return fmt::format("handed-token-run{}-launch{:03}-abcdefgh", run, launch);
    };
    std::vector<pid_t> runs;
    for (int run = 0; run < kRuns; ++run) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A run of its own: its own state over the same data folder and key.
            AppState state(AppStateInit{.data_dir = tmp.path(),
                                        .base_url = "http://127.0.0.1:9/",
                                        .memory = std::make_shared<platform::FakeMemoryInfo>(1 << 30),
                                        .opener = std::make_shared<platform::RecordingOpener>(),
                                        .credentials = keys});
            for (int launch = 0; launch < kLaunches; ++launch)
                remember_handed_tokens(state, std::vector<std::string>{token(run, launch)});
            ::_exit(0);
        }
        runs.push_back(pid);
    }
    for (pid_t pid : runs) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    AppState state(AppStateInit{.data_dir = tmp.path(),
                                .base_url = "http://127.0.0.1:9/",
                                .memory = std::make_shared<platform::FakeMemoryInfo>(1 << 30),
                                .opener = std::make_shared<platform::RecordingOpener>(),
                                .credentials = keys});
    const TokenDigests digests = handed_token_digests(state);
    int lost = 0;
    for (int run = 0; run < kRuns; ++run)
        for (int launch = 0; launch < kLaunches; ++launch)
            if (!digests.matches(token(run, launch))) ++lost;
    EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace orvalis::app
