// A real JVM (Debian's JDK behind a runtime's bin/java) started from a plan:
// the argument file as Java reads it, agents, the console and the exit.

#include "game/game_start.hpp"
#include "game_events.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The watcher looks for a game's end this often here (two seconds in the
// program); a relaunch at 0.3 s still comes before its first look.
constexpr std::chrono::milliseconds kJvmWatch = 500ms;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::GameEvents;
using testing::line_count;
using testing::SeenEvent;

const fs::path kJars = ORVALIS_TEST_JARS;

class JvmGame : public ::testing::Test {
protected:
    void SetUp() override {
        // The JVM decodes its argument file by the locale: tests run under LANG=C.
        ::setenv("LC_ALL", "C.UTF-8", 1);
        // A runtime whose bin/java starts the JDK.
        orvalis::testing::write_file(java, std::string("#!/bin/sh\nexec '") + ORVALIS_TEST_JDK + "/bin/java' \"$@\"\n");
        fs::permissions(java, fs::perms::owner_all);
    }
    void TearDown() override { ::setenv("LC_ALL", "C", 1); }
    core::JvmPlan plan(std::vector<std::string> game_args) {
        core::JvmPlan p;
        p.java_bin = java.string();
        p.jvm_args = {"-Xmx64M",
                      "-Xshare:auto",
                      "-javaagent:" + (kJars / "test-guard.jar").string(),
                      "-cp",
                      (kJars / "test-game.jar").string(),
                      "-javaagent:" + (kJars / "test-agent.jar").string() + "=http://127.0.0.1:9/api/v1/yggdrasil"};
        p.classpath = {(kJars / "test-game.jar").string()};
        p.main_class = "TestGame";
        p.game_args = std::move(game_args);
        p.game_dir = (dir / "instances" / "c" / "main").string();
        p.java_major = 17;
        return p;
    }
    std::expected<void, core::CoreError> start(const core::JvmPlan& p) {
        auto slot = reserve_game_slot(*state, "c");
        if (!slot) return std::unexpected(core::CoreError::message("busy"));
        return spawn_jvm(state, std::move(*slot), p);
    }
    std::vector<std::string> game_lines(bool is_stderr = false) {
        std::vector<std::string> out;
        for (const auto& l : events->lines()) {
            if (l.starts_with(is_stderr ? "[true," : "[false,")) out.push_back(l);
        }
        return out;
    }

    orvalis::testing::TempDir dir;
    fs::path java = dir / "runtimes" / "jre17" / "bin" / "java";
    std::shared_ptr<GameEvents> events = std::make_shared<GameEvents>();
    std::shared_ptr<AppState> state = std::make_shared<AppState>(
        AppStateInit{.data_dir = dir.path(), .events = events, .game_watch_interval = kJvmWatch});
};

TEST_F(JvmGame, TheConsoleAgentsAndExitCodeOfARealJvmReachTheFrontend) {
    auto started_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(start(plan({"--console", "--exit", "3"})).has_value());
    ASSERT_TRUE(events->wait_exited(60s));
    ASSERT_TRUE(events->wait_for([](const auto& evs) { return line_count(evs) >= 7; }, 10s));
    auto evs = events->events();
    EXPECT_EQ(evs.front().text(), R"(launcher://state {"clientId":"c","state":"running"})");
    const SeenEvent* exited = nullptr;
    for (const auto& e : evs)
        if (e.name == kStateEvent && e.payload.string_at("state") == "exited") exited = &e;
    ASSERT_NE(exited, nullptr);
    EXPECT_EQ(exited->text(), R"(launcher://state {"clientId":"c","code":3,"state":"exited"})");
    EXPECT_GE(exited->at - started_at, kJvmWatch);
    EXPECT_THAT(game_lines(),
                ElementsAre(R"([false,"guard:"])", R"([false,"agent:http://127.0.0.1:9/api/v1/yggdrasil"])",
                            R"([false,"hello"])", R"([false,"abc"])", "[false,\"\xEF\xBF\xBD\"]", R"([false,"tail"])"));
    EXPECT_THAT(game_lines(true), ElementsAre(R"([true,"warn"])"));
    EXPECT_FALSE(fs::exists(dir / "instances" / "c" / "main" / ".launch.args"));
    EXPECT_FALSE(is_running(*state, "c"));
}

TEST_F(JvmGame, ArgumentsWithSpacesQuotesAndBackslashesReachTheGameUnchanged) {
    std::vector<std::string> tricky = {"--print-args", "two words", "q\"uote",       "back\\slash", "end\\",
                                       "\\\"both\\\"", "",          "ключ=значение", "--sleep",     "3"};
    ASSERT_TRUE(start(plan(tricky)).has_value());
    fs::path args_file = dir / "instances" / "c" / "main" / ".launch.args";
    // The JVM reads them from memory: no file carries them while it runs.
    EXPECT_FALSE(fs::exists(args_file));
    ASSERT_TRUE(events->wait_exited(60s));
    ASSERT_TRUE(events->wait_for([&](const auto& evs) { return line_count(evs) >= tricky.size() + 2; }, 10s));
    std::vector<std::string> expected;
    for (const auto& a : tricky) expected.push_back(json::write_compact(json::Array{false, "arg:" + a}));
    auto lines = game_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.end()), ElementsAreArray(expected));
    EXPECT_FALSE(fs::exists(args_file));
}

TEST_F(JvmGame, ABurstOf5000LinesArrivesInOrderInBatchesOfAtMost2000) {
    ASSERT_TRUE(start(plan({"--burst", "5000"})).has_value());
    ASSERT_TRUE(events->wait_exited(60s));
    ASSERT_TRUE(events->wait_for([](const auto& evs) { return line_count(evs) >= 5002; }, 10s));
    for (auto size : events->batch_sizes()) EXPECT_LE(size, 2000u);
    auto lines = game_lines();
    ASSERT_EQ(lines.size(), 5002u);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(lines[i + 2], fmt::format("[false,\"line {}\"]", i));
}

TEST_F(JvmGame, ASleepingJvmIsKilledAndReportedOnce) {
    ASSERT_TRUE(start(plan({"--sleep", "60"})).has_value());
    ASSERT_TRUE(events->wait_for([](const auto& evs) { return line_count(evs) >= 2; }, 60s));
    pid_t pid = 0;
    {
        std::scoped_lock lock(state->running_games.mutex);
        pid = state->running_games.entries.at("c")->process.pid();
    }
    ASSERT_TRUE(kill_game(*state, "c").has_value());
    ASSERT_TRUE(events->wait_exited(20s));
    EXPECT_EQ(events->states().back(), R"({"clientId":"c","code":null,"state":"exited"})");
    EXPECT_FALSE(fs::exists(dir / "instances" / "c" / "main" / ".launch.args"));
    EXPECT_NE(::kill(pid, 0), 0);                // gone, not a zombie
    std::this_thread::sleep_for(2 * kJvmWatch);  // a second report would have come by now
    EXPECT_EQ(GameEvents::count_state(events->events(), "exited"), 1);
}

// A game ended by a kill, or by itself, and started again before its exit
// watcher has looked: the new game gets its argument file and runs to its
// end, and the one "exited" after the relaunch is the new game's own. The
// runtime's bin/java waits longer than a watcher tick before it starts the
// JDK, so the first game's watcher always looks while the second game is
// registered and has not read its argument file yet.
TEST_F(JvmGame, ARelaunchRightAfterAKillOrAnExitIsNeverReportedAsEnded) {
    orvalis::testing::write_file(
        java, std::string("#!/bin/sh\nsleep 2.5\nexec '") + ORVALIS_TEST_JDK + "/bin/java' \"$@\"\n");
    fs::permissions(java, fs::perms::owner_all);
    struct Case {
        std::string name;
        std::vector<std::string> first_args;
        bool kill_first;
        std::chrono::milliseconds relaunch_after;
    };
    const fs::path args_file = dir / "instances" / "c" / "main" / ".launch.args";
    for (const Case& c : {Case{"kill, relaunch at 0.3 s", {"--sleep", "60"}, true, 300ms},
                          Case{"quick exit, relaunch at once", {"--exit", "5"}, false, 0ms}}) {
        SCOPED_TRACE(c.name);
        events = std::make_shared<GameEvents>();
        state = std::make_shared<AppState>(
            AppStateInit{.data_dir = dir.path(), .events = events, .game_watch_interval = kJvmWatch});
        ASSERT_TRUE(start(plan(c.first_args)).has_value());
        if (c.kill_first) {
            // The JVM runs: its agents and its first lines are out.
            ASSERT_TRUE(events->wait_for([](const auto& evs) { return line_count(evs) >= 3; }, 60s));
            ASSERT_TRUE(kill_game(*state, "c").has_value());
        }
        std::this_thread::sleep_for(c.relaunch_after);
        // A quick game is relaunched the moment it has ended: until then its
        // launch is refused, and a refusal leaves nothing behind.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        auto relaunched = start(plan({"--print-args", "relaunched", "--exit", "7"}));
        while (!c.kill_first && !relaunched && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            relaunched = start(plan({"--print-args", "relaunched", "--exit", "7"}));
        }
        ASSERT_TRUE(relaunched.has_value());
        // The new game's "running" went out before the start returned.
        std::size_t before = 0;
        const auto so_far = events->events();
        for (std::size_t i = 0; i < so_far.size(); ++i)
            if (so_far[i].name == kStateEvent && so_far[i].payload.string_at("state") == "running") before = i;
        ASSERT_TRUE(events->wait_for(
            [](const auto& evs) {
                for (const auto& e : evs)
                    if (e.text() == R"(launcher://state {"clientId":"c","code":7,"state":"exited"})") return true;
                return false;
            },
            60s))
            << ::testing::PrintToString(events->states());
        std::this_thread::sleep_for(2 * kJvmWatch);  // a late report would have come by now
        auto evs = events->events();
        std::vector<std::string> after, lines;
        for (std::size_t i = before; i < evs.size(); ++i) {
            if (evs[i].name == kStateEvent) after.push_back(json::write_compact(evs[i].payload));
            if (evs[i].name == kStdoutEvent) lines.push_back(json::write_compact(evs[i].payload));
        }
        EXPECT_THAT(after, ElementsAre(R"({"clientId":"c","state":"running"})",
                                       R"({"clientId":"c","code":7,"state":"exited"})"));
        std::string all_lines;
        for (const auto& l : lines) all_lines += l;
        EXPECT_NE(all_lines.find("arg:relaunched"), std::string::npos) << all_lines;
        EXPECT_EQ(all_lines.find("could not open"), std::string::npos) << all_lines;
        EXPECT_FALSE(fs::exists(args_file));
        EXPECT_FALSE(is_running(*state, "c"));
    }
}

}  // namespace
}  // namespace orvalis::app
