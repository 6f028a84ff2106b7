// `orvalis-cmd check_launcher_update` as a real process against a loopback
// community server that serves release documents signed here, with the
// build's development key, by an independent signer (the cases are shared
// with the library's test of the check).

#include "build_config.hpp"
#include "cmd_process.hpp"
#include "crypto/hash.hpp"
#include "testing/community_server.hpp"
#include "testing/release_docs.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::write_file;

const fs::path kCmd = ORVALIS_BINARY_DIR "/bin/orvalis-cmd";

class CheckCommand : public ::testing::Test {
protected:
    orvalis::testing::TempDir root, data, home;
    std::unique_ptr<orvalis::testing::CommunityServer> server;
    std::string own_hash;

    void SetUp() override {
        // Served as written: every document here is signed by the test.
        orvalis::testing::write_scenario(root.path(), R"({"signed":[]})");
        server = std::make_unique<orvalis::testing::CommunityServer>(root.path());
        ASSERT_TRUE(server->running()) << server->error();
        own_hash = core::sha256_file(kCmd).value();
    }
    void TearDown() override { server->stop(); }

    void serve(std::string_view text) { write_file(root / "dl/launcher/latest.json", text); }

    CmdResult check() {
        return run_cmd(kCmd, {"check_launcher_update"},
                       {{"TARVEX_DATA_DIR", data.path().string()},
                        {"TARVEX_BASE_URL", server->base_url()},
                        {"HOME", home.path().string()},
                        {"LANG", "C"}});
    }
};

TEST_F(CheckCommand, AnswersTheDecisionForTheRunningExecutable) {
    for (const auto& c : orvalis::testing::release_decisions("linux-x64", "windows-x64", own_hash)) {
        SCOPED_TRACE(c.name);
        serve(orvalis::testing::dev_signed(c.doc));
        auto r = check();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.reply + "\n");
    }
}

TEST_F(CheckCommand, RejectionsPrintTheirTextAndExitWithOne) {
    for (const auto& c : orvalis::testing::release_refusals(server->dl_base())) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(root / "dl/launcher/latest.json", ec);
        if (c.body) serve(*c.body);
        auto r = check();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        if (c.prefix) EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
        else EXPECT_EQ(r.err, c.error + "\n");
    }
}

// The demo data as scripts/run serves it: the server signs the release document
// with the development key, and the launcher of this build reads it as up to date.
TEST(DemoRelease, TheDemoServerAnswersTheReleaseRouteWithADocumentThatVerifies) {
    const fs::path demo = ORVALIS_BINARY_DIR "/demo";
    const fs::path key = ORVALIS_BINARY_DIR "/dev-keys/index-signing.pem";
    if (!fs::exists(demo / "dl/launcher/latest.json")) GTEST_SKIP() << "no demo data (no JDK at build time)";
    if (!fs::exists(key)) GTEST_SKIP() << "release build: no development key";
    orvalis::testing::TempDir root, data, home;
    fs::copy(demo, root.path(), fs::copy_options::recursive);
    orvalis::testing::CommunityServer::Options options;
    options.key = key;
    orvalis::testing::CommunityServer server(root.path(), options);
    ASSERT_TRUE(server.running()) << server.error();
    auto r = run_cmd(kCmd, {"check_launcher_update"},
                     {{"TARVEX_DATA_DIR", data.path().string()},
                      {"TARVEX_BASE_URL", server.base_url()},
                      {"HOME", home.path().string()},
                      {"LANG", "C"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format(R"({{"current":"{0}","decision":{{"kind":"upToDate"}},"latest":"{0}"}})",
                                 build::kLauncherVersion) +
                         "\n");
    EXPECT_EQ(server.count("/dl/launcher/latest.json"), 1u);
}

}  // namespace
}  // namespace orvalis::test
