// A download answered 503 and tried again while its folder is swapped for a
// link to a folder outside, through orvalis-cmd against a loopback
// community-server: the server holds the first answer back, the test swaps
// the folder meanwhile, and the retry is placed below the same root as the
// first attempt. Nothing is written through the link, and nothing outside the
// data folder changes.

#include "cmd_process.hpp"
#include "hostile_world.hpp"
#include "testing/time_scale.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace retried_download {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvalis::test::hostile;
using orvalis::test::CmdProcess;
using orvalis::test::CmdResult;
using orvalis::testing::read_file_text;
using orvalis::testing::write_file;

constexpr std::string_view kAgentBytes = "the agent's bytes";
constexpr std::string_view kVictim = "victim.bin";

struct Row {
    const char* name;
    const char* url;     // the download held and answered 503 once (below /dl)
    const char* folder;  // the folder of the data folder swapped for a link meanwhile
    // The sync's refusal, naming the file and what was being done; empty:
    // the sync answers success (the agent is optional: its failure costs the
    // launch its agent, not the sync).
    const char* refusal;
    std::function<void(World&)> arrange = {};
};

void PrintTo(const Row& r, std::ostream* out) { *out << r.name; }

const Row kRows[] = {
    // The archive's folder is the root itself, gone with the swap.
    {"TheRuntimeArchive", "runtimes/jre/linux.tar.gz", "runtimes",
     "не удалось записать runtimes/jre-linux.tar.gz: нет такого файла или папки"},
    {"TheRuntimeManifest", "runtimes/jre/manifest.json", "runtimes/jre",
     "не удалось записать runtimes/jre/.manifest.json: на пути стоит символическая ссылка"},
    {"AnAssetIndex", "assets/indexes/1.json", "assets/indexes",
     "не удалось записать assets/indexes/1.json: на пути стоит символическая ссылка"},
    {"AnInstanceFile", "clients/c1/main/config/demo.cfg", "instances/c1/main/config",
     "не удалось записать instances/c1/main/config/demo.cfg: на пути стоит символическая ссылка",
     [](World& w) {
         w.files.push_back({"config/demo.cfg", "demo config"});
     }},
    {"TheAgent", "agents/authlib-injector.jar", "agents", "",
     [](World& w) {
         w.authlib = fmt::format(R"({{"path": "agents/authlib-injector.jar", "sha256": "{}"}})",
                                 orvalis::core::sha256_hex(kAgentBytes));
         w.serve_file("agents/authlib-injector.jar", kAgentBytes);
     }},
};

// Waits until the server has seen a request for /dl/<url>; false after the deadline.
bool seen(const World& w, std::string_view url) {
    const auto deadline = std::chrono::steady_clock::now() + orvalis::testing::scaled(30s);
    while (w.requests_for(url) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class RetriedDownload : public ::testing::TestWithParam<Row> {};

TEST_P(RetriedDownload, ARetryIntoAFolderSwappedForALinkNeverWritesOutside) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    const Row& row = GetParam();
    World w;
    if (row.arrange) row.arrange(w);
    // The first answer comes late and is a 503; the retry is answered.
    w.faults = fmt::format(R"({{"/dl/{}": {{"status": 503, "delayMs": {}, "times": 1}}}})", row.url,
                           orvalis::testing::scaled_ms(1500));
    w.publish();
    ASSERT_TRUE(w.server->running()) << w.server->error();
    // The folder the swap leads to, with a file of the player's own.
    const fs::path target = w.outside / "swapped";
    write_file(target / kVictim, "the player's own bytes");
    const auto outside = [&] { return snapshot(w.tmp.path(), {w.data, w.elsewhere, w.root, w.server->log_path()}); };
    const auto before = outside();

    CmdProcess sync(fs::path(ORVALIS_BINARY_DIR) / "bin/orvalis-cmd", {"sync_and_verify", R"({"clientId":"c1"})"},
                    w.env());
    ASSERT_TRUE(sync.started());
    if (!seen(w, row.url)) {
        const CmdResult early = sync.wait();
        FAIL() << "the download was never asked for: " << early.exit_code << " " << early.err;
    }
    const fs::path at = w.data / row.folder;
    fs::remove_all(at);
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(target, at);
    const CmdResult ended = sync.wait();

    EXPECT_EQ(w.requests_for(row.url), 1u) << "the retry is refused before it asks";
    if (std::string_view(row.refusal).empty()) {
        EXPECT_EQ(ended.exit_code, 0) << ended.err;
    } else {
        EXPECT_EQ(ended.exit_code, 1) << ended.out;
        EXPECT_EQ(ended.err, std::string(row.refusal) + "\n");
    }
    EXPECT_EQ(outside(), before) << "only the data folder may change";
    EXPECT_EQ(read_file_text(target / kVictim), "the player's own bytes");
}

INSTANTIATE_TEST_SUITE_P(Rows, RetriedDownload, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace retried_download
