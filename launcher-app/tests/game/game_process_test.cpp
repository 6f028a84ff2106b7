#include "game/game_process.hpp"
#include "game/game_start.hpp"
#include "game_events.hpp"
#include "support/manual_clock.hpp"
#include "testing/temp_dir.hpp"
#include "testing/time_scale.hpp"

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The watcher looks for a game's end this often here: the default two seconds
// would make every wait for an end, and every wait for a second report, long.
constexpr std::chrono::milliseconds kScriptWatch = 200ms;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::GameEvents;
using ::testing::HasSubstr;
using testing::line_count;
using testing::SeenEvent;

void write_script(const fs::path& path, const std::string& body) {
    orvalis::testing::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// Gone and reaped: not even a zombie answers a signal check.
bool gone(pid_t pid, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!(::kill(pid, 0) < 0 && errno == ESRCH)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Ended: gone, or a zombie left for whoever adopted it.
bool ended(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream in(fmt::format("/proc/{}/stat", pid));
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto after_name = stat.rfind(") ");
        if (after_name == std::string::npos || stat[after_name + 2] == 'Z' || stat[after_name + 2] == 'X') return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

std::size_t records(AppState& state) {
    std::scoped_lock lock(state.running_games.mutex);
    return state.running_games.entries.size();
}

std::optional<pid_t> game_pid(AppState& state, std::string_view id) {
    std::scoped_lock lock(state.running_games.mutex);
    auto it = state.running_games.entries.find(id);
    if (it == state.running_games.entries.end() || !it->second) return std::nullopt;
    return it->second->process.pid();
}

// A native game's start as a launch makes it: the client's slot, then the start.
std::expected<void, core::CoreError> start_native(std::shared_ptr<AppState> state, std::string_view id,
                                                  const core::NativePlan& plan) {
    auto slot = reserve_game_slot(*state, id);
    if (!slot) return std::unexpected(slot.error());
    return spawn_native(std::move(state), std::move(*slot), plan);
}

class GameProcessTest : public ::testing::Test {
protected:
    core::NativePlan plan_for(const std::string& body) {
        write_script(dir / "game.sh", body);
        return {(dir / "game.sh").string(), {}, work().string(), user().string()};
    }
    // The client's game folder, which a start makes through the data folder,
    // and the user folder the plan names (the plan makes it).
    fs::path work() const { return dir / "instances" / "c" / "main"; }
    fs::path user() const { return dir / "instances" / "c" / "userdata"; }
    GameEvents& seen() { return *events; }

    orvalis::testing::TempDir dir;
    std::shared_ptr<GameEvents> events = std::make_shared<GameEvents>();
    std::shared_ptr<AppState> state = std::make_shared<AppState>(
        AppStateInit{.data_dir = dir.path(), .events = events, .game_watch_interval = kScriptWatch});
};

TEST(ConsoleLine, TrailingLineEndsGoAndBadBytesBecomeReplacementCharacters) {
    struct Case {
        std::string bytes, line;
    };
    for (const auto& c : std::vector<Case>{{"abc\r\n", "abc"},
                                           {"abc\r\r\n", "abc"},
                                           {"abc\n\r\n", "abc"},
                                           {"\n", ""},
                                           {"", ""},
                                           {"a\rb", "a\rb"},
                                           {"\xFF", "\xEF\xBF\xBD"},
                                           {"ok \xC3\xA9\xC3", "ok \xC3\xA9\xEF\xBF\xBD"},
                                           {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8"}})
        EXPECT_EQ(console_line(c.bytes), c.line) << c.bytes;
}

// The lines a reader delivers for bytes written into its pipe in pieces.
std::vector<std::string> read_through_pipe(const std::vector<std::string>& pieces) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    auto [sender, receiver] = OutputChannel::make();
    std::thread reader(read_output, sender, platform::UniqueFd(fds[0]), OutputStream::Stderr);
    {
        OutputChannel::Sender dropped = std::move(sender);  // only the reader's end stays
    }
    std::thread writer([&] {
        for (const auto& p : pieces) {
            EXPECT_EQ(::write(fds[1], p.data(), p.size()), static_cast<ssize_t>(p.size()));
            std::this_thread::sleep_for(2ms);
        }
        ::close(fds[1]);
    });
    std::deque<OutputLine> got;
    while (receiver.receive(got, std::chrono::steady_clock::now() + 10s) != OutputChannel::Receiver::Result::Closed) {
    }
    writer.join();
    reader.join();
    std::vector<std::string> lines;
    for (const auto& l : got) {
        EXPECT_TRUE(l.is_stderr);
        lines.push_back(l.text);
    }
    return lines;
}

TEST(ReadOutput, SplitsAtLineFeedsAcrossReadsAndKeepsALastLineWithoutOne) {
    std::string long_line(20000, 'x');
    EXPECT_THAT(read_through_pipe({"one\ntw", "o\r\n\nthr", "ee\r", "\n", long_line.substr(0, 9000),
                                   long_line.substr(9000) + "\n", "tail"}),
                ElementsAre("one", "two", "", "three", long_line, "tail"));
    EXPECT_THAT(read_through_pipe({}), ElementsAre());
    EXPECT_THAT(read_through_pipe({"\r"}), ElementsAre(""));
}

// A CR that no LF follows ends the drawn line (a progress bar's redraw); a
// line over the display cap is cut there with a mark naming its size.
TEST(ReadOutput, AProgressBarsRedrawsAreLinesAndAnOverlongLineIsCutWithAMark) {
    EXPECT_THAT(read_through_pipe({"10%\r20%\r", "30%\r", "\n", "done\r\r\nnext\rlast"}),
                ElementsAre("10%", "20%", "30%", "done", "next", "last"));
    const std::string huge(3 * kConsoleLineCap + 5, 'y');
    // A two-byte character standing across the cap is left out whole.
    const std::string across = std::string(kConsoleLineCap - 1, 'z') + "\xD0\x9F" + "rest";
    const auto lines = read_through_pipe({huge.substr(0, 70000), huge.substr(70000) + "\n", across + "\nshort\n"});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(kConsoleLineCap, 'y') + fmt::format(fmt::runtime(kLongLineMark), huge.size()));
    EXPECT_EQ(lines[1],
              std::string(kConsoleLineCap - 1, 'z') + fmt::format(fmt::runtime(kLongLineMark), across.size()));
    EXPECT_EQ(lines[2], "short");
}

TEST(ReadOutput, EndsWhenTheForwarderIsGone) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto [sender, receiver] = OutputChannel::make();
    { auto gone_receiver = std::move(receiver); }
    std::promise<void> ended;
    auto ended_future = ended.get_future();
    std::thread reader([&, sender = std::move(sender)]() mutable {
        read_output(std::move(sender), platform::UniqueFd(fds[0]), OutputStream::Stdout);
        ended.set_value();
    });
    ASSERT_EQ(::write(fds[1], "a\n", 2), 2);
    // It ends after its first send, with the write end still open; a reader
    // that waits on is let go by closing the pipe, and the test fails.
    const bool ended_alone =
        ended_future.wait_for(orvalis::testing::scaled(std::chrono::seconds(10))) == std::future_status::ready;
    ::close(fds[1]);
    reader.join();
    EXPECT_TRUE(ended_alone) << "the reader still waited for output nobody receives";
}

class ForwardOutput : public ::testing::Test {
protected:
    std::shared_ptr<GameEvents> events = std::make_shared<GameEvents>();
    std::shared_ptr<AppState> state =
        std::make_shared<AppState>(AppStateInit{.data_dir = "/nonexistent", .events = events});
};

TEST_F(ForwardOutput, ABurstGoesOutInBatchesOfAtMost2000InOrder) {
    // The interval's clock stands still until the test moves it: however
    // late the forwarder runs on a busy machine, only the batch limit and
    // the test's own steps decide when a batch goes out.
    testing::ManualClock clock;
    auto state_on_clock = std::make_shared<AppState>(
        AppStateInit{.data_dir = "/nonexistent", .events = events, .monotonic_clock = clock.clock()});
    auto [sender, receiver] = OutputChannel::make();
    std::thread forwarder(forward_output, state_on_clock, "c", std::move(receiver));
    std::vector<OutputLine> burst;
    for (int i = 0; i < 5000; ++i) burst.push_back({i % 7 == 0, std::to_string(i)});
    ASSERT_TRUE(sender.send(std::move(burst)));
    // Expectations, not assertions, until the forwarder is joined: a test
    // that returned with it still running would end the whole program.
    EXPECT_TRUE(events->wait_for([](const auto& evs) { return line_count(evs) == 4000; }));
    EXPECT_THAT(events->batch_sizes(), ElementsAre(2000u, 2000u));
    // The rest waits for the interval, not for the end of the channel: it
    // stays through the forwarder's real waits while 99 ms have passed...
    clock.advance(99ms);
    std::this_thread::sleep_for(250ms);
    EXPECT_THAT(events->batch_sizes(), ElementsAre(2000u, 2000u));
    // ...and goes out at its first look once 100 ms have.
    clock.advance(1ms);
    EXPECT_TRUE(events->wait_for([](const auto& evs) { return line_count(evs) == 5000; }));
    { auto dropped = std::move(sender); }
    forwarder.join();
    EXPECT_THAT(events->batch_sizes(), ElementsAre(2000u, 2000u, 1000u));
    auto lines = events->lines();
    ASSERT_EQ(lines.size(), 5000u);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(lines[i], fmt::format("[{},\"{}\"]", i % 7 == 0 ? "true" : "false", i));
    EXPECT_EQ(json::write_compact(events->events()[0].payload).substr(0, 34), R"({"clientId":"c","lines":[[true,"0")");
}

TEST_F(ForwardOutput, TheLastLinesGoOutWhenTheChannelClosesAndSilenceSendsNothing) {
    {
        auto [sender, receiver] = OutputChannel::make();
        std::thread forwarder(forward_output, state, "c", std::move(receiver));
        { auto dropped = std::move(sender); }
        forwarder.join();
        EXPECT_TRUE(events->events().empty());
    }
    auto [sender, receiver] = OutputChannel::make();
    std::thread forwarder(forward_output, state, "c", std::move(receiver));
    ASSERT_TRUE(sender.send({{false, "only"}}));
    { auto dropped = std::move(sender); }
    forwarder.join();
    EXPECT_THAT(events->lines(), ElementsAre(R"([false,"only"])"));
}

TEST_F(ForwardOutput, SlowLinesGoOutAboutEvery100Ms) {
    auto [sender, receiver] = OutputChannel::make();
    std::thread forwarder(forward_output, state, "c", std::move(receiver));
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(sender.send({{false, std::to_string(i)}}));
        std::this_thread::sleep_for(10ms);
    }
    { auto dropped = std::move(sender); }
    forwarder.join();
    auto elapsed = std::chrono::steady_clock::now() - start;
    auto batches = events->batch_sizes();
    // About 300 ms of lines: a handful of batches, never one per line.
    EXPECT_GE(batches.size(), 2u);
    EXPECT_LE(batches.size(), static_cast<std::size_t>(elapsed / 90ms) + 2);
    EXPECT_EQ(events->lines().size(), 30u);
}

// A batch goes out once 100 ms have passed since the previous one: after a
// silence a line goes out at once, and lines within 100 ms of a batch wait
// for the interval. A silence sends nothing and does not move the interval.
TEST_F(ForwardOutput, ALineAfterASilenceGoesOutAtOnceAndLinesSoonAfterABatchWait) {
    testing::ManualClock clock;
    auto state_on_clock = std::make_shared<AppState>(
        AppStateInit{.data_dir = "/nonexistent", .events = events, .monotonic_clock = clock.clock()});
    auto [sender, receiver] = OutputChannel::make();
    std::thread forwarder(forward_output, state_on_clock, "c", std::move(receiver));
    // Silent for 500 ms, with the forwarder's real waits running out meanwhile
    // (the first pause lets it note its start before the clock moves).
    std::this_thread::sleep_for(250ms);
    clock.advance(500ms);
    std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(events->events().empty());
    EXPECT_TRUE(sender.send({{false, "lone"}}));
    EXPECT_TRUE(events->wait_for([](const auto& evs) { return line_count(evs) == 1; }, 5s));
    // Within 100 ms of that batch: the next line waits.
    clock.advance(40ms);
    EXPECT_TRUE(sender.send({{false, "soon"}}));
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(line_count(events->events()), 1u);
    clock.advance(59ms);
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(line_count(events->events()), 1u);
    clock.advance(1ms);
    EXPECT_TRUE(events->wait_for([](const auto& evs) { return line_count(evs) == 2; }, 5s));
    // A long silence, then a line: at once again.
    clock.advance(2000ms);
    std::this_thread::sleep_for(1200ms);  // past an idle wait of the forwarder
    EXPECT_TRUE(sender.send({{false, "later"}}));
    EXPECT_TRUE(events->wait_for([](const auto& evs) { return line_count(evs) == 3; }, 5s));
    { auto dropped = std::move(sender); }
    forwarder.join();
    EXPECT_THAT(events->batch_sizes(), ElementsAre(1u, 1u, 1u));
}

// A reader whose forwarder does not take its lines stops reading: the game
// waits at its pipe, and once the lines are taken every one arrives.
TEST(OutputChannel, AFullQueueHoldsTheSenderUntilTheReceiverTakesItsLines) {
    auto [sender, receiver] = OutputChannel::make();
    std::atomic<std::size_t> sent{0};
    std::thread producer([&, sender = std::move(sender)] {
        for (std::size_t i = 0; i < 3 * kChannelLines; ++i) {
            if (!sender.send({{false, std::to_string(i)}})) return;
            ++sent;
        }
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(sent.load(), kChannelLines);
    std::deque<OutputLine> got;
    while (receiver.receive(got, std::chrono::steady_clock::now() + 10s) != OutputChannel::Receiver::Result::Closed) {
    }
    producer.join();
    ASSERT_EQ(got.size(), 3 * kChannelLines);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].text, std::to_string(i));
}

TEST_F(GameProcessTest, TheConsoleAndTheExitCodeReachTheFrontend) {
    auto plan = plan_for("echo hello\necho warn >&2\nprintf 'abc\\r\\n'\nprintf '\\377\\n'\nprintf tail\nexit 3\n");
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(start_native(state, "c", plan).has_value());
    // Registered until the watcher's first look; a running check here could
    // find the short game already ended and take its exit code away.
    EXPECT_EQ(records(*state), 1u);
    ASSERT_TRUE(seen().wait_exited());
    auto evs = seen().events();
    const SeenEvent* exited = nullptr;
    for (const auto& e : evs)
        if (e.name == kStateEvent && e.payload.string_at("state") == "exited") exited = &e;
    ASSERT_NE(exited, nullptr);
    EXPECT_GE(exited->at - start, kScriptWatch);
    EXPECT_EQ(exited->text(), R"(launcher://state {"clientId":"c","code":3,"state":"exited"})");
    EXPECT_EQ(evs.front().text(), R"(launcher://state {"clientId":"c","state":"running"})");
    // The last batch may come after "exited".
    ASSERT_TRUE(seen().wait_for([](const auto& all) { return line_count(all) == 5; }));
    std::vector<std::string> out, err;
    for (const auto& l : seen().lines()) (l.starts_with("[true") ? err : out).push_back(l);
    EXPECT_THAT(out,
                ElementsAre(R"([false,"hello"])", R"([false,"abc"])", "[false,\"\xEF\xBF\xBD\"]", R"([false,"tail"])"));
    EXPECT_THAT(err, ElementsAre(R"([true,"warn"])"));
    EXPECT_EQ(records(*state), 0u);
    EXPECT_EQ(GameEvents::count_state(seen().events(), "exited"), 1);
    EXPECT_TRUE(fs::is_directory(work()));
}

TEST_F(GameProcessTest, ExitCodesAndSignalsAreReported) {
    struct Case {
        std::string body;
        std::string code;
    };
    for (const auto& c : std::vector<Case>{{"exit 0\n", "0"}, {"exit 255\n", "255"}, {"kill -TERM $$\n", "143"}}) {
        auto own = std::make_shared<GameEvents>();
        auto st = std::make_shared<AppState>(
            AppStateInit{.data_dir = dir.path(), .events = own, .game_watch_interval = kScriptWatch});
        ASSERT_TRUE(start_native(st, "c", plan_for(c.body)).has_value());
        ASSERT_TRUE(own->wait_exited());
        EXPECT_THAT(own->states(), ElementsAre(R"({"clientId":"c","state":"running"})",
                                               R"({"clientId":"c","code":)" + c.code + R"(,"state":"exited"})"))
            << c.body;
    }
}

TEST_F(GameProcessTest, KillGameEndsTheGameWithOneExitedWithoutACodeAndNoZombie) {
    ASSERT_TRUE(start_native(state, "c", plan_for("echo up\nexec sleep 60\n")).has_value());
    auto pid = game_pid(*state, "c");
    ASSERT_TRUE(pid.has_value());
    auto killed_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(kill_game(*state, "c").has_value());
    EXPECT_FALSE(is_running(*state, "c"));
    ASSERT_TRUE(seen().wait_exited());
    EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 8s);
    EXPECT_TRUE(gone(*pid));
    std::this_thread::sleep_for(3 * kScriptWatch);  // a second report would have come by now
    EXPECT_THAT(seen().states(), ElementsAre(R"({"clientId":"c","state":"running"})",
                                             R"({"clientId":"c","code":null,"state":"exited"})"));
}

// A game whose program starts the real game as its child, without exec,
// and ticks on: the kill takes the child along, and no line follows "exited".
TEST_F(GameProcessTest, KillGameEndsAWrappersChildrenAndNoLineFollowsExited) {
    const fs::path child_pid = dir / "child.pid";
    ASSERT_TRUE(start_native(state, "c",
                             plan_for(fmt::format("sh -c 'echo $$ > \"{}\"; while :; do echo tick; sleep 0.01; done'\n"
                                                  "echo wrapper done\n",
                                                  child_pid.string())))
                    .has_value());
    ASSERT_TRUE(seen().wait_for([](const auto& all) { return line_count(all) >= 3; }));
    pid_t child = 0;
    std::ifstream(child_pid) >> child;
    ASSERT_GT(child, 0);
    EXPECT_TRUE(kill_game(*state, "c").has_value());
    ASSERT_TRUE(seen().wait_exited());
    EXPECT_TRUE(ended(child, 5s)) << "the wrapper's child outlived the kill";
    std::this_thread::sleep_for(300ms);  // a live child's ticks would have come by now
    const auto evs = seen().events();
    std::size_t exited = evs.size();
    for (std::size_t i = 0; i < evs.size(); ++i)
        if (evs[i].name == kStateEvent && evs[i].payload.string_at("state") == "exited") exited = i;
    ASSERT_LT(exited, evs.size());
    EXPECT_EQ(exited, evs.size() - 1) << "events after \"exited\": " << evs.size() - 1 - exited;
    for (const auto& l : seen().lines()) EXPECT_NE(l, R"([false,"wrapper done"])");
}

TEST_F(GameProcessTest, AGameFoundEndedByARunningCheckIsReportedWithoutACode) {
    ASSERT_TRUE(start_native(state, "c", plan_for("exit 4\n")).has_value());
    auto pid = game_pid(*state, "c");
    ASSERT_TRUE(pid.has_value());
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (is_running(*state, "c") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(records(*state), 0u);
    ASSERT_TRUE(seen().wait_exited());
    EXPECT_EQ(seen().states().back(), R"({"clientId":"c","code":null,"state":"exited"})");
    EXPECT_TRUE(gone(*pid));
}

TEST_F(GameProcessTest, ASecondStartOfARunningClientIsRefusedBeforeAnyFolderIsMade) {
    ASSERT_TRUE(start_native(state, "c", plan_for("exec sleep 60\n")).has_value());
    core::NativePlan second{(dir / "game.sh").string(), {}, (dir / "work2").string(), (dir / "user2").string()};
    auto refused = start_native(state, "c", second);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(core::error_text(refused.error()), "игра этого клиента уже запущена");
    EXPECT_FALSE(fs::exists(dir / "work2"));
    EXPECT_FALSE(fs::exists(dir / "user2"));
    EXPECT_TRUE(kill_game(*state, "c").has_value());
    ASSERT_TRUE(seen().wait_exited());
}

TEST_F(GameProcessTest, AFailedStartFreesTheSlotAndKeepsTheFolders) {
    core::NativePlan plan{(dir / "missing-game").string(), {"a"}, work().string(), user().string()};
    auto failed = start_native(state, "c", plan);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(core::error_text(failed.error()),
              "не удалось запустить " + plan.binary + ": No such file or directory (os error 2)");
    EXPECT_FALSE(is_running(*state, "c"));
    EXPECT_EQ(records(*state), 0u);
    EXPECT_TRUE(fs::is_directory(work()));
    EXPECT_TRUE(seen().events().empty());

    // A game folder that cannot be made: the failure names it, and the slot is free again.
    fs::remove_all(dir / "instances");
    orvalis::testing::write_file(dir / "instances", "x");
    failed = start_native(state, "c", plan);
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(core::error_text(failed.error()), HasSubstr("instances"));
    EXPECT_EQ(records(*state), 0u);
}

TEST_F(GameProcessTest, AGameKeepsItsOwnFoldersAndEnvironment) {
    ::setenv("ORVALIS_NATIVE_PROBE", "kept", 1);
    ::setenv("JAVA_TOOL_OPTIONS", "-Dx=1", 1);
    auto plan =
        plan_for("pwd\necho \"$ORVALIS_NATIVE_PROBE|$JAVA_TOOL_OPTIONS\"\nfor a in \"$@\"; do echo \"<$a>\"; done\n");
    plan.args = {"two words", "q\"uote", "back\\slash"};
    auto started = start_native(state, "c", plan);
    ::unsetenv("ORVALIS_NATIVE_PROBE");
    ::unsetenv("JAVA_TOOL_OPTIONS");
    ASSERT_TRUE(started.has_value());
    ASSERT_TRUE(seen().wait_exited());
    ASSERT_TRUE(seen().wait_for([](const auto& all) { return line_count(all) == 5; }));
    EXPECT_THAT(seen().lines(),
                ElementsAre("[false,\"" + work().string() + "\"]", R"([false,"kept|-Dx=1"])",
                            R"([false,"<two words>"])", R"([false,"<q\"uote>"])", R"([false,"<back\\slash>"])"));
}

TEST(GameSlot, AHeldSlotCountsAsRunningAndIsFreedWhenDropped) {
    AppState state{AppStateInit{.data_dir = "/nonexistent"}};
    {
        auto slot = reserve_game_slot(state, "c");
        ASSERT_TRUE(slot.has_value());
        EXPECT_TRUE(is_running(state, "c"));
        EXPECT_FALSE(reserve_game_slot(state, "c").has_value());
        EXPECT_TRUE(reserve_game_slot(state, "d").has_value());  // held and freed at once
        // A kill before the process exists leaves the slot to its launch.
        EXPECT_TRUE(kill_game(state, "c").has_value());
        EXPECT_TRUE(is_running(state, "c"));
        auto moved = std::move(*slot);
        EXPECT_TRUE(is_running(state, "c"));
    }
    EXPECT_FALSE(is_running(state, "c"));
    EXPECT_FALSE(is_running(state, "d"));
    EXPECT_TRUE(reserve_game_slot(state, "c").has_value());
}

TEST(GameSlot, OverlappingReservationsOfOneClientLetExactlyOneThrough) {
    AppState state{AppStateInit{.data_dir = "/nonexistent"}};
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> won{0};
        std::vector<std::thread> threads;
        std::vector<std::optional<GameSlot>> slots(8);
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                if (auto slot = reserve_game_slot(state, "c")) {
                    ++won;
                    slots[i].emplace(std::move(*slot));
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(won.load(), 1);
    }
}

}  // namespace
}  // namespace orvalis::app
