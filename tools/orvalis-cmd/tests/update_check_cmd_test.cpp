// `orvalis-cmd check_launcher_update` as a real process against a loopback
// community server that serves release documents signed here, with the
// build's development key, by an independent signer (the cases are shared
// with the library's test of the check).

#include "build_config.hpp"
#include "cmd_process.hpp"
#include "crypto/hash.hpp"
#include "json/reader.hpp"
#include "testing/community_server.hpp"
#include "testing/release_docs.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// The demo data as scripts/run serves it: the server signs the release
// document with the development key. The demo's release is one version above
// this build, its archive the built launcher; the scenario's alias of
// latest.json to current.json is the knob that makes the demo up to date.
class DemoRelease : public ::testing::Test {
protected:
    const fs::path demo = ORVALIS_BINARY_DIR "/demo";
    const fs::path key = ORVALIS_BINARY_DIR "/dev-keys/index-signing.pem";
    orvalis::testing::TempDir root, data, home;
    std::unique_ptr<orvalis::testing::CommunityServer> server;

    void SetUp() override {
        if (!fs::exists(demo / "dl/launcher/latest.json")) GTEST_SKIP() << "no demo data (no JDK at build time)";
        if (!fs::exists(key)) GTEST_SKIP() << "release build: no development key";
        fs::copy(demo, root.path(), fs::copy_options::recursive);
    }
    // Starts the server, the demo scenario given one more member (a text
    // `"name": value`) when `member` is not empty.
    void start(std::string_view member) {
        std::string scenario = orvalis::testing::read_file_text(demo / "scenario.json");
        if (!member.empty()) scenario.insert(scenario.find('{') + 1, fmt::format("{},", member));
        write_file(root / "scenario.json", scenario);
        orvalis::testing::CommunityServer::Options options;
        options.key = key;
        server = std::make_unique<orvalis::testing::CommunityServer>(root.path(), options);
        ASSERT_TRUE(server->running()) << server->error();
    }
    CmdResult cmd(const fs::path& exe, const std::string& command) {
        return run_cmd(exe, {command},
                       {{"TARVEX_DATA_DIR", data.path().string()},
                        {"TARVEX_BASE_URL", server->base_url()},
                        {"HOME", home.path().string()},
                        {"LANG", "C"}});
    }
};

// "0.3.1" -> "0.3.2": the version the demo's release names.
std::string next_version(std::string_view v) {
    const auto dot = v.rfind('.');
    return fmt::format("{}{}", v.substr(0, dot + 1), std::stoi(std::string(v.substr(dot + 1))) + 1);
}

TEST_F(DemoRelease, TheDemoServerOffersTheNextReleaseAndTheAliasKnobMakesItUpToDate) {
    const std::string current(build::kLauncherVersion);
    [[maybe_unused]] const std::string next = next_version(current);
    struct Case {
        const char* name;
        std::string scenario;
        std::string reply;
    };
    const Case cases[] = {
#ifdef ORVALIS_DEMO_RELEASE
        {"as shipped", "",
         fmt::format(
             R"({{"current":"{0}","decision":{{"kind":"available","notes":"{2}","version":"{1}"}},"latest":"{1}"}})",
             current, next,
             fmt::format("Демо-выпуск {}: тот же лаунчер, собранный этой сборкой;Обновление ставится в папку "
                         "запущенного лаунчера",
                         next))},
#else
        // A tree that builds no launcher program (the sanitizer trees) ships
        // the release of this version as the latest one.
        {"as shipped without a launcher program", "",
         fmt::format(R"({{"current":"{0}","decision":{{"kind":"upToDate"}},"latest":"{0}"}})", current)},
#endif
        {"the release of this version", R"("aliases":{"/dl/launcher/latest.json":"/dl/launcher/current.json"})",
         fmt::format(R"({{"current":"{0}","decision":{{"kind":"upToDate"}},"latest":"{0}"}})", current)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scenario);
        const auto asked = server->count("/dl/launcher/latest.json");  // the log goes on across the cases
        auto r = cmd(kCmd, "check_launcher_update");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.reply + "\n");
        EXPECT_EQ(server->count("/dl/launcher/latest.json"), asked + 1);
        server->stop();
    }
}

#ifdef ORVALIS_DEMO_RELEASE
// A copy of the command layer under the launcher's name, in a folder of its
// own, applies the demo's release: the archive holds the launcher as built
// (its digest as signed), and build/bin is never written.
TEST_F(DemoRelease, TheReleaseInstallsTheBuiltLauncherIntoTheRunningCopysFolder) {
    const fs::path bin_dir = ORVALIS_BINARY_DIR "/bin";
    const auto listing = [](const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto built_before = listing(bin_dir);
    const auto launcher_hash = core::sha256_file(bin_dir / "orvalis").value();
    orvalis::testing::TempDir place;
    const fs::path exe = place / "orvalis";
    fs::copy_file(ORVALIS_BINARY_DIR "/test-bin/orvalis-cmd", exe);
    fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
    start("");
    auto r = cmd(exe, "apply_launcher_update");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format("\"обновление {} применено, перезапустите лаунчер\"\n",
                                 next_version(build::kLauncherVersion)));
    auto release = json::parse(orvalis::testing::read_file_text(demo / "dl/launcher/latest.json")).value();
    const auto* entry = release.get("platforms")->get("linux-x64");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(core::sha256_file(exe).value(), entry->string_at("binarySha256").value());
    EXPECT_EQ(listing(place.path()), (std::vector<std::string>{"orvalis", "orvalis.old"}));
    EXPECT_EQ(listing(bin_dir), built_before);
    EXPECT_EQ(core::sha256_file(bin_dir / "orvalis").value(), launcher_hash);
}
#endif

}  // namespace
}  // namespace orvalis::test
