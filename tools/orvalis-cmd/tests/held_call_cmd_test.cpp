// A file call held by the stop tool from a worker thread: while orvalis-cmd
// shows as stopped, the call has not taken effect, so a test can swap a
// folder or race another command at exactly that point.

#include "cmd_process.hpp"
#include "hostile_world.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

namespace held_call {

namespace fs = std::filesystem;
using namespace orvalis::test::hostile;
using orvalis::test::CmdProcess;
using orvalis::testing::write_file;

// A world synced once, every file under the "verify" rule: a file the index
// does not list goes with the next sync.
class HeldCall : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
        w.sync_rules = R"([{"path": "**", "mode": "verify"}])";
        w.publish();
        ASSERT_TRUE(w.server->running()) << w.server->error();
        ASSERT_EQ(w.run("sync_and_verify").exit_code, 0);
    }

    // The next sync, held by the stop tool at its first unlinkat.
    CmdProcess held_sync() const {
        auto env = w.env();
        env["LD_PRELOAD"] = ORVALIS_KILL_AT_LIB;
        env["ORVALIS_STOP_AT"] = "unlinkat:1";
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
        return CmdProcess(fs::path(ORVALIS_BINARY_DIR) / "bin/orvalis-cmd", {"sync_and_verify", R"({"clientId":"c1"})"},
                          env);
    }

    World w;
};

// The sync removes a file no rule keeps with a call made on the task pool's
// worker thread; the stop holds that very call.
TEST_F(HeldCall, AnUnlinkOfAWorkerThreadWaitsWhileTheProcessIsStopped) {
    write_file(w.game_folder() / "not-listed.txt", "goes with the sync");

    CmdProcess sync = held_sync();
    ASSERT_TRUE(sync.started());
    ASSERT_TRUE(sync.wait_until_stopped());
    EXPECT_TRUE(fs::exists(w.game_folder() / "not-listed.txt")) << "the held unlink has already been made";
    sync.signal(SIGCONT);
    const auto ended = sync.wait();
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    EXPECT_FALSE(fs::exists(w.game_folder() / "not-listed.txt"));
}

// The removal of a file the rules remove, held at its call while the folder
// it is in is swapped for a link to a folder outside that holds a file of
// the same name: the removal goes through the descriptor of the folder it
// found, and the file outside stays.
TEST_F(HeldCall, AFolderSwappedForALinkBeforeARemovalIsNotFollowed) {
    write_file(w.game_folder() / "config/not-listed.txt", "goes with the sync");
    write_file(w.outside / "config/not-listed.txt", "the player's own, outside");

    CmdProcess sync = held_sync();
    ASSERT_TRUE(sync.started());
    ASSERT_TRUE(sync.wait_until_stopped()) << "the removal is made through the folder's descriptor";
    fs::remove_all(w.game_folder() / "config");
    fs::create_directory_symlink(w.outside / "config", w.game_folder() / "config");
    sync.signal(SIGCONT);
    const auto ended = sync.wait();
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    EXPECT_EQ(orvalis::testing::read_file_text(w.outside / "config/not-listed.txt"), "the player's own, outside");
}

}  // namespace held_call
