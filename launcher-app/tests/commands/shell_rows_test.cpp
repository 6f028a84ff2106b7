// The shell's own commands through the real command table, with a shell
// whose windows record what is asked of them and can be told to fail.

#include "commands/dispatcher.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/executable.hpp"
#include "platform/fake/memory.hpp"
#include "platform/fake/opener.hpp"
#include "testing/spawn_child.hpp"
#include "testing/temp_dir.hpp"
#include "update/install.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace orvalis::app {
namespace {

// Declared ahead because each window holds a reference to its shell, while the shell's map holds
// the windows.
class FakeShell;

// Window operations all end in op(), which logs them in the shell under "<label>.<op>" and decides
// their result. The reference to the shell is not owning, so a window must not be used after its
// shell is gone.
class FakeWindow final : public Window {
public:
    FakeWindow(FakeShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
    std::string_view label() const override { return label_; }
    WindowResult center() override { return op("center"); }
    WindowResult show() override { return op("show"); }
    WindowResult focus() override { return op("focus"); }
    WindowResult unminimize() override { return op("unminimize"); }
    WindowResult close() override { return op("close"); }

private:
    // Defined below FakeShell, since the body reaches into the shell's private members and needs
    // the complete type.
    WindowResult op(std::string_view what);
    FakeShell& shell_;
    std::string label_;
};

// Stands in for the real shell: calls_ keeps one ordered log for the shell and its windows, so a
// test can compare the order across both. Nothing here takes a lock, so a test reads the log only
// after the command has replied or its thread has been joined.
class FakeShell final : public Shell {
public:
    // Adds a window without logging it, so a test's setup does not show up in calls(). A label
    // that is already open keeps its present window, because emplace does not overwrite.
    void open(std::string label) { windows_.emplace(label, std::make_shared<FakeWindow>(*this, label)); }
    // "main.show" and the like fail with "<op> failed".
    void fail(std::string op) { failing_.insert(std::move(op)); }
    // Returns a copy, so a list already taken does not change when later commands run.
    std::vector<std::string> calls() const { return calls_; }

    // A lookup is not logged, and a missing window is nullptr rather than an error. The caller
    // shares ownership, which keeps the window alive while its own close() removes it from the
    // map.
    std::shared_ptr<Window> window(std::string_view label) override {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second;
    }
    // The attempt is logged even when the answer is false, so the log shows the request before any
    // exit_now that follows it.
    bool request_exit(int code) override {
        calls_.push_back("request_exit " + std::to_string(code));
        return exit_deliverable_;
    }
    void exit_now(int code) override { calls_.push_back("exit_now " + std::to_string(code)); }
    void restart() override { calls_.push_back("restart"); }
    // A missing path is logged as "none", which keeps it distinct from a real path in the
    // comparison.
    void restart_from(const std::optional<std::filesystem::path>& exe) override {
        calls_.push_back("restart_from " + (exe ? exe->string() : std::string("none")));
    }
    // The failure check comes before open(), so a creation told to fail is logged but leaves
    // window(label) at nullptr.
    WindowResult create_window(std::string_view label) override {
        std::string call = std::string(label) + ".create";
        calls_.push_back(call);
        if (failing_.contains(call)) return core::failure(call + " failed");
        open(std::string(label));
        return {};
    }
    // This name is used as a key in the smoke_ping reply, with version() as its value.
    std::string_view name() const override { return "fakeshell"; }
    std::string version() const override { return "9.9-beta"; }

    // Public so that a test can set it to false and have request_exit report that the loop cannot
    // be reached.
    bool exit_deliverable_ = true;

private:
    friend class FakeWindow;
    std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
    std::set<std::string> failing_;
    std::vector<std::string> calls_;
};

// Logs first, then checks for a planned failure, then applies the effect, so refused operations
// are in the log too. For the window "boot" and the operation "close" the entry is "boot.close",
// the same text that fail() takes.
WindowResult FakeWindow::op(std::string_view what) {
    std::string call = label_ + "." + std::string(what);
    shell_.calls_.push_back(call);
    if (shell_.failing_.contains(call)) {
        // A failed close leaves the window; nothing else changes either.
        return core::failure(call + " failed");
    }
    // Dropping the map's share may leave the caller's pointer as the last owner, so nothing after
    // this line may touch a member unless the caller still holds one.
    if (what == "close") shell_.windows_.erase(label_);
    return {};
}

// Each test gets its own folder, shell and state. The member order matters: the dispatcher is
// built from shell and state, so it comes last and is destroyed first.
class ShellCommands : public ::testing::Test {
protected:
    // Fits commands that reply before invoke() returns. The callback writes to a local string, so
    // a task, whose reply comes later from the pool, must use a promise as in the open_updater
    // test. "<no reply>" comes back if the callback has not run.
    std::string call(std::string_view name, std::string_view args = "{}") {
        std::string out = "<no reply>";
        dispatcher.invoke(name, json::parse(args).value(),
                          [&](CommandResult r) { out = r ? json::write_compact(*r) : "error: " + r.error(); });
        return out;
    }

    orvalis::testing::TempDir tmp;
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<AppState> state =
        std::make_shared<AppState>(AppStateInit{.data_dir = tmp.path(),
                                                .memory = std::make_shared<platform::FakeMemoryInfo>(1ull << 34),
                                                .opener = std::make_shared<platform::RecordingOpener>()});
    Dispatcher dispatcher{command_table(), CommandContext{state, shell}, std::make_shared<BlockingPool>()};
};

// The order is part of what is checked: main is on screen before boot closes, so there is no
// moment without a window.
TEST_F(ShellCommands, BootFinishShowsMainAndClosesBoot) {
    shell->open("main");
    shell->open("boot");
    EXPECT_EQ(call("boot_finish"), "null");
    EXPECT_EQ(shell->calls(), (std::vector<std::string>{"main.center", "main.show", "main.focus", "boot.close"}));
    EXPECT_EQ(shell->window(kBootWindow), nullptr);
    // A second call, with boot gone, shows and focuses main again.
    EXPECT_EQ(call("boot_finish"), "null");
    // Four calls from the first run plus main.center, main.show and main.focus make seven; with
    // boot gone there is no eighth.
    EXPECT_EQ(shell->calls().size(), 7u);
}

// Showing main is the step that decides: when it fails, its error is the reply and the command
// stops before boot.close, so the user still has a window.
TEST_F(ShellCommands, BootFinishStopsWhenMainCannotBeShown) {
    shell->open("main");
    shell->open("boot");
    shell->fail("main.show");
    EXPECT_EQ(call("boot_finish"), "error: main.show failed");
    EXPECT_EQ(shell->calls(), (std::vector<std::string>{"main.center", "main.show"}));
    EXPECT_NE(shell->window(kBootWindow), nullptr);
}

// All four operations are still tried in order although three of them fail, and the reply stays
// null because main.show succeeds.
TEST_F(ShellCommands, BootFinishIgnoresTheOtherWindowFailures) {
    shell->open("main");
    shell->open("boot");
    for (std::string op : {"main.center", "main.focus", "boot.close"}) shell->fail(op);
    EXPECT_EQ(call("boot_finish"), "null");
    EXPECT_EQ(shell->calls(), (std::vector<std::string>{"main.center", "main.show", "main.focus", "boot.close"}));
}

// The first call finds only boot and closes it. The second finds neither window, so the log stays
// at one entry and the reply is still null.
TEST_F(ShellCommands, BootFinishSkipsMissingWindows) {
    shell->open("boot");
    EXPECT_EQ(call("boot_finish"), "null");
    EXPECT_EQ(shell->calls(), std::vector<std::string>{"boot.close"});
    EXPECT_EQ(call("boot_finish"), "null");
    EXPECT_EQ(shell->calls().size(), 1u);
}

// open_updater is a task: its reply comes from the pool.
TEST_F(ShellCommands, OpenUpdaterCreatesOnceThenOnlyFocuses) {
    // Blocks on a future until the pool has replied, so the log can be read straight after it
    // returns.
    auto call_task = [&](std::string_view name) {
        std::promise<std::string> reply;
        dispatcher.invoke(name, json::parse("{}").value(), [&](CommandResult r) {
            reply.set_value(r ? json::write_compact(*r) : "error: " + r.error());
        });
        return reply.get_future().get();
    };
    EXPECT_EQ(call_task("open_updater"), "null");
    EXPECT_NE(shell->window(kUpdaterWindow), nullptr);
    EXPECT_EQ(call_task("open_updater"), "null");
    // The second call finds the window made by the first and focuses it, so there is one creation
    // for two calls.
    EXPECT_EQ(shell->calls(), (std::vector<std::string>{"updater.create", "updater.focus"}));
    shell->fail("updater.focus");
    EXPECT_EQ(call_task("open_updater"), "null");  // a refused focus is ignored

    // Closed, it is created afresh; a failed creation is the call's error.
    (void)shell->window(kUpdaterWindow)->close();
    // The planned focus failure is still in force here but plays no part: with the window closed,
    // the command goes to creation, and that error is passed on.
    shell->fail("updater.create");
    EXPECT_EQ(call_task("open_updater"), "error: updater.create failed");
    EXPECT_EQ(shell->window(kUpdaterWindow), nullptr);

    // Without windows (orvalis-cmd) the shell's own text.
    Dispatcher headless{command_table(), CommandContext{state, std::make_shared<HeadlessShell>()},
                        std::make_shared<BlockingPool>()};
    std::promise<std::string> reply;
    // Success is turned into "ok", so an unexpected success shows up as a text mismatch instead of
    // reading an error that is not there.
    headless.invoke("open_updater", json::parse("{}").value(),
                    [&](CommandResult r) { reply.set_value(r ? "ok" : r.error()); });
    EXPECT_EQ(reply.get_future().get(), "window `updater` cannot be created: this run has no windows");
}

// The fake loop accepts the request by default, so exit_now must not appear in the log.
TEST_F(ShellCommands, AppExitAsksTheLoopToEndAndRepliesNull) {
    EXPECT_EQ(call("app_exit"), "null");
    EXPECT_EQ(shell->calls(), std::vector<std::string>{"request_exit 0"});
}

// The polite request comes first, and exit_now follows only after it returns false, with the same
// code 0.
TEST_F(ShellCommands, AppExitEndsAtOnceWhenTheLoopCannotBeReached) {
    shell->exit_deliverable_ = false;
    call("app_exit");
    EXPECT_EQ(shell->calls(), (std::vector<std::string>{"request_exit 0", "exit_now 0"}));
}

// The unknown key in the arguments must not stop the restart.
TEST_F(ShellCommands, RestartAppRestartsThroughTheShell) {
    call("restart_app", R"({"ignored":1})");
    // The kept path of the executable, which a self-update fills with the new build.
    auto exe = platform::executable_path();
    // An assertion rather than an expectation, because the next line dereferences the path.
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(shell->calls(), std::vector<std::string>{"restart_from " + exe->string()});
}

// Both commands must wait while the update swap is held, so that the process does not end or
// restart halfway through it.
TEST_F(ShellCommands, ExitAndRestartWaitForAnUpdateSwapInProgress) {
    for (std::string_view name : {"app_exit", "restart_app"}) {
        // Taken before the thread starts, so the command cannot slip past before the swap is held.
        auto swap = core::hold_update_swap();
        std::atomic<bool> done{false};
        // call() blocks for as long as the swap is held, so it needs a thread of its own; on this
        // one it would never reach the unlock.
        std::jthread command([&] {
            call(name);
            done = true;
        });
        // Gives the command time to reach the wait. A slow machine cannot make the check below
        // fail wrongly, since a command that has not started also leaves done at false.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(done) << name << " went on during the swap";
        // Must come before join(), which would otherwise wait for a command that is itself waiting
        // for this lock.
        swap.unlock();
        command.join();
        EXPECT_TRUE(done) << name;
    }
    // One entry from each command, read after both threads are joined. The size is asserted
    // because the next lines index into the list.
    ASSERT_EQ(shell->calls().size(), 2u);
    EXPECT_EQ(shell->calls()[0], "request_exit 0");
    EXPECT_TRUE(shell->calls()[1].starts_with("restart_from /")) << shell->calls()[1];
}

// The third key is the shell's own name, and the key order is fixed by comparing the whole text.
TEST_F(ShellCommands, SmokePingEchoesWithTheVersionsInOrder) {
    EXPECT_EQ(call("smoke_ping", R"({"payload":""})"), R"({"echo":"","coreVersion":"0.3.1","fakeshell":"9.9-beta"})");
    // The payload decodes to four characters, the last of them NUL. Its return in the echo shows
    // that the string is not cut at a zero byte.
    EXPECT_EQ(call("smoke_ping", R"({"payload":"a\"b\u0000"})"),
              R"({"echo":"a\"b\u0000","coreVersion":"0.3.1","fakeshell":"9.9-beta"})");
    EXPECT_EQ(call("smoke_ping", R"({"payload":1})"),
              "error: invalid args `payload` for command `smoke_ping`: invalid type: integer `1`, expected a string");
}

// The arguments are an array here, not an object, and the command still answers.
TEST_F(ShellCommands, AppVersionIsTheLauncherVersion) { EXPECT_EQ(call("app_version", "[]"), R"("0.3.1")"); }

// An unknown client counts as nothing to stop and answers null, while a missing clientId is an
// error. Neither touches the shell.
TEST_F(ShellCommands, KillGameWithoutAGameAnswersNull) {
    EXPECT_EQ(call("kill_game", R"({"clientId":"none"})"), "null");
    EXPECT_EQ(
        call("kill_game", "{}"),
        "error: invalid args `clientId` for command `kill_game`: command kill_game missing required key clientId");
    EXPECT_TRUE(shell->calls().empty());
}

// A page loaded again asks which games still run: a started game with the
// moment its process started, a launch that holds its slot with none, and
// not a game that has ended (its watcher still reports that end).
TEST_F(ShellCommands, ListRunningGamesNamesEachRunningGameWithItsStart) {
    EXPECT_EQ(call("list_running_games"), "[]");
    const auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Two real processes: one that stays alive through the test and one that ends at once.
    const pid_t running = orvalis::testing::spawn({"sleep", "30"});
    const pid_t ended = orvalis::testing::spawn({"true"});
    auto adopt = [](pid_t pid) {
        auto child = platform::ChildProcess::adopt(pid);
        EXPECT_TRUE(child.has_value());
        return std::make_shared<GameProcess>(std::move(*child));
    };
    {
        // The records are added out of name order, while the reply is expected with alpha before
        // zeta. The lock ends with this block, before the command reads the same records.
        std::scoped_lock lock(state->running_games.mutex);
        state->running_games.entries.emplace("zeta", adopt(running));
        state->running_games.entries.emplace("alpha", nullptr);
        state->running_games.entries.emplace("done", adopt(ended));
    }
    // "true" has ended once its record says so.
    while (true) {
        // Locked afresh on each turn, so the mutex is free between polls.
        std::scoped_lock lock(state->running_games.mutex);
        if (state->running_games.entries.at("done")->process.poll() != platform::ChildProcess::Status::Running) break;
    }
    auto listed = json::parse(call("list_running_games"));
    ASSERT_TRUE(listed && listed->is_array()) << call("list_running_games");
    const auto& rows = listed->as_array();
    // Three records give two rows: "done" has ended and is left out, while "alpha", which has no
    // process yet, stays.
    ASSERT_EQ(rows.size(), 2u) << call("list_running_games");
    EXPECT_EQ(json::write_compact(rows[0]), R"({"clientId":"alpha","startedAt":null})");
    EXPECT_EQ(rows[1].string_at("clientId"), "zeta");
    const long long started_ms = std::stoll(rows[1].get("startedAt")->as_number().token);
    const auto* started = &started_ms;
    // /proc gives the boot time in whole seconds and the start in clock ticks.
    EXPECT_GE(*started, before - 1500);
    // The upper bound leaves ten seconds for a slow machine between taking the time and starting
    // the process.
    EXPECT_LE(*started, before + 10'000);
    {
        std::scoped_lock lock(state->running_games.mutex);
        EXPECT_EQ(state->running_games.entries.size(), 3u) << "the list only reads the records";
    }
    ::kill(running, SIGKILL);
    // Reaps the children so none is left as a zombie. The kill above comes first, or wait() would
    // last for the rest of the thirty seconds; "alpha" has no process and is skipped.
    std::scoped_lock lock(state->running_games.mutex);
    for (auto& [id, game] : state->running_games.entries)
        if (game) game->process.wait();
}

}  // namespace
}  // namespace orvalis::app
