#include "game/games.hpp"

#include "testing/spawn_child.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Its own namespace: the launch tests are built as one unit.
namespace orvalis::app::games_test {
namespace {

using namespace std::chrono_literals;
using orvalis::testing::spawn;

// Gone and reaped: not even a zombie answers a signal check. Asked without
// waitpid, which would reap it here.
bool gone(pid_t pid, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!(::kill(pid, 0) < 0 && errno == ESRCH)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class KillGame : public ::testing::Test {
protected:
    pid_t start_game(const std::string& client, std::vector<std::string> argv) {
        pid_t pid = spawn(std::move(argv));
        auto rec = platform::ChildProcess::adopt(pid);
        EXPECT_TRUE(rec.has_value());
        std::scoped_lock lock(state.running_games.mutex);
        state.running_games.entries.emplace(client, std::make_shared<GameProcess>(std::move(*rec)));
        return pid;
    }
    std::size_t games() {
        std::scoped_lock lock(state.running_games.mutex);
        return state.running_games.entries.size();
    }

    AppState state{AppStateInit{.data_dir = "/nonexistent"}};
};

TEST_F(KillGame, KillsTheRunningGameForgetsItAndLeavesNoZombie) {
    pid_t pid = start_game("a", {"sleep", "60"});
    pid_t other = start_game("b", {"sleep", "60"});
    EXPECT_TRUE(kill_game(state, "a").has_value());
    EXPECT_EQ(games(), 1u);
    EXPECT_TRUE(gone(pid));
    EXPECT_FALSE(is_running(state, "a"));
    EXPECT_TRUE(is_running(state, "b"));
    EXPECT_TRUE(kill_game(state, "b").has_value());
    EXPECT_TRUE(gone(other));
}

TEST_F(KillGame, NoGameChangesNothing) {
    pid_t pid = start_game("a", {"sleep", "60"});
    EXPECT_TRUE(kill_game(state, "b").has_value());
    EXPECT_TRUE(kill_game(state, "A").has_value());
    EXPECT_EQ(games(), 1u);
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_TRUE(kill_game(state, "a").has_value());
    EXPECT_TRUE(gone(pid));
}

TEST_F(KillGame, AGameThatHasEndedButIsStillListedCountsAsKilled) {
    pid_t pid = start_game("a", {"true"});
    // Wait for its end without collecting it: it stays a zombie until the kill.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(kill_game(state, "a").has_value());
    EXPECT_EQ(games(), 0u);
    EXPECT_TRUE(gone(pid));
}

// A kill that comes while a launch holds the slot, before its game is
// registered, reaches that game the moment it is; a launch that gave up
// takes the kill with it, so the next one runs.
TEST_F(KillGame, AKillDuringTheSlotHoldReachesTheGameOnceItIsRegistered) {
    auto held = reserve_game_slot(state, "a");
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(kill_game(state, "a").has_value());
    const pid_t pid = spawn({"sleep", "60"});
    auto rec = platform::ChildProcess::adopt(pid);
    ASSERT_TRUE(rec.has_value());
    auto game = std::make_shared<GameProcess>(std::move(*rec));
    held->fill(game);
    EXPECT_FALSE(is_running(state, "a"));
    EXPECT_EQ(games(), 0u);
    game->process.wait();
    EXPECT_TRUE(gone(pid));

    { auto dropped = reserve_game_slot(state, "a"); }
    {
        auto gave_up = reserve_game_slot(state, "a");
        ASSERT_TRUE(gave_up.has_value());
        EXPECT_TRUE(kill_game(state, "a").has_value());
    }
    auto next = reserve_game_slot(state, "a");
    ASSERT_TRUE(next.has_value());
    const pid_t runs = spawn({"sleep", "60"});
    auto next_rec = platform::ChildProcess::adopt(runs);
    ASSERT_TRUE(next_rec.has_value());
    next->fill(std::make_shared<GameProcess>(std::move(*next_rec)));
    EXPECT_TRUE(is_running(state, "a"));
    EXPECT_TRUE(kill_game(state, "a").has_value());
    EXPECT_TRUE(gone(runs));
}

// The folder lock a launch takes is reached through the data folder: a link
// at `instances` is refused, and nothing is made or locked where it leads.
TEST(GameSlot, TheFolderLockIsNeverTakenThroughALinkAtInstances) {
    namespace fs = std::filesystem;
    orvalis::testing::TempDir tmp;
    fs::create_directories(tmp / "data");
    fs::create_directories(tmp / "outside");
    fs::create_directory_symlink(tmp / "outside", tmp / "data/instances");
    AppState state{AppStateInit{.data_dir = tmp / "data"}};
    auto slot = reserve_game_slot(state, "c");
    ASSERT_TRUE(slot.has_value());
    EXPECT_FALSE(slot->lock_folder().has_value());
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
}

}  // namespace
}  // namespace orvalis::app::games_test
