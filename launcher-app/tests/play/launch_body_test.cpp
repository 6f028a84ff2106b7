// The launch command end to end against a hand-laid installation: a runtime
// whose bin/java starts Debian's JDK, the tiny test game, agent and guard
// jars, a signed-in account, and the real command table.

#include "play/launch_body.hpp"
#include "game/game_events.hpp"
#include "game/games.hpp"
#include "game/launch_fixture.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::app::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::GameEvents;
using ::testing::IsEmpty;
using testing::line_count;
using ::testing::Not;
using testing::SeenEvent;
using ::testing::StartsWith;

// Launches real child processes through the command table of an AppState, then checks the reply,
// the events and what the child left on disk. The Java tests lay their files with
// install_test_game; the Hytale tests put a shell script in place of the game and start from
// hytale_index. The fixture shares one data directory, one event sink and one HTTP server, whose
// scenario file a test may rewrite while it runs. A launch answers while the game may still be
// running, so a test waits for the exit before it reads exit events or recorded files.
const fs::path kJars = ORVALIS_TEST_JARS;

// The paths here must match the targets install_test_game copies to. One library and the client
// jar give a class path of two entries, library first. The guard is listed apart and is not
// counted among them. A java_major of 8 instead of 17 moves the class path into the environment.
core::ClientIndex test_game_index(std::string id, std::vector<std::string> game_args, std::uint32_t java_major = 17) {
    core::ClientIndex index;
    index.format_version = 1;
    index.client_id = std::move(id);
    index.profile.name = "Test";
    index.profile.runtime = "jre17";
    // The first test asks for 100000, above each of these numbers, and expects that value
    // unchanged in the summary.
    index.profile.jvm.memory = {256, 128, 512};
    index.profile.game_args = std::move(game_args);
    core::VersionBlock v;
    v.id = "t1";
    v.java_major = java_major;
    v.main_class = "TestGame";
    v.client_jar.path = "versions/t1/t1.jar";
    core::Library lib;
    lib.name = "test:game:1";
    lib.path = "libraries/test-game.jar";
    v.libraries = {lib};
    v.asset_index.id = "t1";
    index.version = v;
    core::FileRef guard;
    guard.path = "guard/test-guard.jar";
    index.guard = guard;
    return index;
}

// Neither SetUp nor TearDown calls the base class's version, so the AppState used by the inherited
// helpers is the one built here.
class LaunchCommand : public InstalledClient {
protected:
    // The scenario file is in place before the server opens on that directory, and the server is
    // up before its address goes into the AppState.
    void SetUp() override {
        orvalis::testing::write_scenario(server_root.path(), R"({"faults":{}})");
        server = std::make_unique<orvalis::testing::CommunityServer>(server_root.path());
        // A fatal failure here makes GoogleTest skip the test body, so no launch is tried against
        // a server that did not start.
        ASSERT_TRUE(server->running()) << server->error();
        AppStateInit init;
        init.data_dir = data.path();
        init.base_url = server->base_url();
        init.credentials = keys;
        init.events = events;
        // Time stands still at kNowMs, so whatever is judged by this clock comes out the same on
        // any day.
        init.wall_clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs)); };
        state = std::make_shared<AppState>(std::move(init));
        ::setenv("LC_ALL", "C.UTF-8", 1);  // the JVM reads its argument file by the locale
    }
    // Runs after a failed assertion too, so a long sleeper does not stay behind. A test that
    // launches a new client id must add it to the list below. The kill results are dropped because
    // the game has often ended already. The environment belongs to the whole process, hence the
    // reset of LC_ALL for later tests.
    void TearDown() override {
        ::setenv("LC_ALL", "C", 1);
        // No game outlives its test.
        for (const char* id : {"mc", "mc8", "hy1"}) (void)kill_game(*state, id);
    }

    // The jars where the index says, and a runtime whose java starts the JDK.
    void install_test_game(const core::ClientIndex& index, const std::string& java_script = "") {
        // test-game.jar is copied twice because the index names it both as a library and as the
        // client jar.
        for (auto [from, to] :
             {std::pair{"test-game.jar", "libraries/test-game.jar"}, std::pair{"test-game.jar", "versions/t1/t1.jar"},
              std::pair{"test-guard.jar", "guard/test-guard.jar"},
              std::pair{"test-agent.jar", "agents/authagent.jar"}}) {
            fs::create_directories((data / to).parent_path());
            // Without overwrite_existing a second call in the same test would throw on the files
            // already there.
            fs::copy_file(kJars / from, data / to, fs::copy_options::overwrite_existing);
        }
        // The pin is made from the installed copy, so this has to follow the loop above.
        pin_agent("agents/authagent.jar", orvalis::testing::read_file_text(data / "agents/authagent.jar"));
        fs::path java = data / "runtimes/jre17/bin/java";
        // exec lets the JVM take the shell's place and process id, so a kill and the exit code
        // concern Java itself and not a wrapper. "$@" hands each argument on unsplit. A caller's
        // java_script replaces all of this, as the Java 8 test does with a script that only
        // records.
        orvalis::testing::write_file(
            java, java_script.empty() ? std::string("#!/bin/sh\nexec '") + ORVALIS_TEST_JDK + "/bin/java' \"$@\"\n"
                                      : java_script);
        // Starting the program needs the execute bit; the failure test takes it away again to
        // provoke error 13.
        fs::permissions(java, fs::perms::owner_all);
        install_manifest(index, index.client_id);
    }

    // memoryMb is left out altogether when no value is given, not sent as null, so the command
    // sees the same as from a caller who chose nothing.
    CommandResult launch(std::string_view id, std::optional<std::uint32_t> mb = std::nullopt) {
        json::Record args{{"clientId", json::Value(std::string(id))}};
        if (mb) args.push_back("memoryMb", json::Value(*mb));
        return call("launch", json::Value(std::move(args)));
    }

    // Picks lines by the start of their JSON text: a console line is a pair of the stderr flag and
    // the text, as in [true,"warn"]. Order within one stream is kept, while the way the two
    // streams interleave is not compared.
    std::vector<std::string> game_lines(bool is_stderr = false) {
        std::vector<std::string> out;
        for (const auto& l : events->lines())
            if (l.starts_with(is_stderr ? "[true," : "[false,")) out.push_back(l);
        return out;
    }

    // Declared before the server so that it is destroyed after it: the directory outlives the
    // server reading from it.
    orvalis::testing::TempDir server_root;
    std::unique_ptr<orvalis::testing::CommunityServer> server;
    // The tests never empty it between launches, so positions such as evs[0] speak of the first
    // launch in a test.
    std::shared_ptr<GameEvents> events = std::make_shared<GameEvents>();
};

// Covers the full life of a Java game: launching, running, console lines, then an exit with the
// code the game was told to return, 3.
TEST_F(LaunchCommand, AGameStartsStreamsItsConsoleAndReportsItsExit) {
    install_test_game(test_game_index("mc", {"--console", "--exit", "3"}));
    sign_in();
    auto started_at = std::chrono::steady_clock::now();
    EXPECT_EQ(compact(launch("mc", 100000)), "null");
    ASSERT_TRUE(events->wait_exited(60s));
    // The exit can be seen before the last output has been delivered, so the lines are waited for
    // separately. Seven are due: six on stdout and one on stderr.
    ASSERT_TRUE(events->wait_for([](const auto& evs) { return line_count(evs) >= 7; }, 10s));
    auto evs = events->events();
    ASSERT_GE(evs.size(), 3u);
    std::string java = d() + "/runtimes/jre17/bin/java";
    EXPECT_EQ(evs[0].payload.string_at("state"), "launching");
    EXPECT_EQ(evs[0].payload.string_at("clientId"), "mc");
    std::string detail(*evs[0].payload.string_at("detail"));
    // Only the number of JVM arguments is left open, by checking the text before and after it. The
    // class path count of 2 is the library plus the client jar, without guard or agent.
    EXPECT_TRUE(detail.starts_with("запуск JVM: " + java + " · память 100000 МБ · JVM-аргументов ")) << detail;
    EXPECT_TRUE(detail.ends_with(" · classpath 2 записей · TestGame")) << detail;
    EXPECT_EQ(evs[1].text(), R"(launcher://state {"clientId":"mc","state":"running"})");
    // Console events may fall between the state events, so the exit is searched for by name and
    // state. The pointer refers into the local copy evs, which must stay unchanged while it is
    // used.
    const SeenEvent* exited = nullptr;
    for (const auto& e : evs)
        if (e.name == kStateEvent && e.payload.string_at("state") == "exited") exited = &e;
    ASSERT_NE(exited, nullptr);
    EXPECT_EQ(exited->text(), R"(launcher://state {"clientId":"mc","code":3,"state":"exited"})");
    // started_at was taken before the launch call, so this lower bound includes the start of the
    // JVM.
    EXPECT_GE(exited->at - started_at, 2s);
    // Guard and agent print ahead of the game's hello, so both ran before it. EF BF BD is U+FFFD,
    // the replacement character, in UTF-8; it sits in an ordinary literal because a raw string
    // would not interpret the escapes.
    EXPECT_THAT(game_lines(),
                ElementsAre(R"([false,"guard:"])", "[false,\"agent:" + server->api_base() + "/yggdrasil\"]",
                            R"([false,"hello"])", R"([false,"abc"])", "[false,\"\xEF\xBF\xBD\"]", R"([false,"tail"])"));
    EXPECT_THAT(game_lines(true), ElementsAre(R"([true,"warn"])"));
    EXPECT_FALSE(fs::exists(data / "instances/mc/main/.launch.args"));
}

// Calls launch_summary directly and starts nothing. The list sizes differ, 2 arguments against 3
// class path entries, so swapped counts would show.
TEST_F(LaunchCommand, TheMemoryTextOfTheSummaryIsTheChosenValueOrTheProfilesDefault) {
    core::JvmPlan plan;
    plan.java_bin = "/j";
    plan.jvm_args = {"a", "b"};
    plan.classpath = {"x", "y", "z"};
    plan.main_class = "M";
    EXPECT_EQ(launch_summary(plan, 100000u),
              "запуск JVM: /j · память 100000 МБ · JVM-аргументов 2 · classpath 3 записей · M");
    EXPECT_EQ(launch_summary(plan, std::nullopt),
              "запуск JVM: /j · память по умолчанию профиля · JVM-аргументов 2 · classpath 3 записей · M");
    // The native text has no memory part, and the third field, "/g", does not appear in it.
    core::NativePlan native{"/g/HytaleClient", {"--a", "--b", "--c"}, "/g", "/u"};
    EXPECT_EQ(launch_summary(native), "запуск игры: /g/HytaleClient · аргументов 3 · данные игрока /u");
}

// Each step removes one cause of refusal so that the next check can speak: id, manifest, session,
// slot, start of the process. Doing a later setup step earlier would hide which check comes first.
TEST_F(LaunchCommand, FailuresAnswerTheirTextsInOrderAndOnlyStartFailuresFollowLaunching) {
    // A bad id: nothing read, nothing sent.
    EXPECT_EQ(compact(launch("a/b")), R"(error: недопустимый id клиента: "a/b" (разрешены A-Za-z0-9_-))");
    // No manifest comes before the missing session.
    EXPECT_EQ(compact(launch("mc")), "error: нет manifest.json — сначала sync_and_verify (" +
                                         (data / "instances/mc/manifest.json").string() + ")");
    install_test_game(test_game_index("mc", {}));
    EXPECT_EQ(compact(launch("mc")), "error: нужен вход для запуска игры");
    sign_in();
    // The client's slot is held: refused before the plan (the natives folder stays untouched).
    {
        // The slot is held until this block closes. Were it still held below, the launch would
        // report a running game instead of the failed start.
        auto slot = reserve_game_slot(*state, "mc");
        ASSERT_TRUE(slot.has_value());
        EXPECT_EQ(compact(launch("mc")), "error: игра этого клиента уже запущена");
    }
    // Four refusals so far, and none of them has sent an event.
    EXPECT_THAT(events->events(), IsEmpty());
    // A Java program that cannot be started: "launching" first, then the text; the slot is free again.
    fs::permissions(data / "runtimes/jre17/bin/java", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(compact(launch("mc")), "error: не удалось запустить java: Permission denied (os error 13)");
    EXPECT_EQ(GameEvents::count_state(events->events(), "launching"), 1);
    // A failed start is told by the reply alone: neither "running" nor "exited" follows
    // "launching".
    EXPECT_EQ(events->events().size(), 1u);
    EXPECT_FALSE(is_running(*state, "mc"));
    // A manifest that is no JSON: the reader's text.
    orvalis::testing::write_file(data / "instances/mc/manifest.json", "{");
    auto bad = launch("mc");
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error(), StartsWith("EOF while parsing"));
}

// No manifest is installed, so a launch that read it first would answer with the missing-manifest
// text instead. The message contains the launcher's own version, 0.3.1, and has to change along
// with it.
TEST_F(LaunchCommand, AnOutdatedLauncherIsRefusedBeforeTheManifestIsRead) {
    orvalis::testing::write_file(server_root / "api/v1/config.json",
                                 R"({"minLauncherVersion": "99.0.0", "deepLinkScheme": "orvalis",
  "authLoginUrl": "x", "regions": [], "guard": {"path": "g", "sha256": "0"},
  "authlibInjector": {"path": "a.jar", "sha256": ""}, "hytaleSessionUrl": null})");
    EXPECT_EQ(compact(launch("mc")), "error: лаунчер устарел (0.3.1 < 99.0.0): требуется обновление");
    EXPECT_THAT(events->events(), IsEmpty());
}

// The sleep of 30 must outlast both calls: if the first game ended early, the second launch would
// find the slot free and succeed as well.
TEST_F(LaunchCommand, TwoLaunchesAtOnceStartOneGame) {
    install_test_game(test_game_index("mc", {"--sleep", "30"}));
    sign_in();
    // std::launch::async forces a thread for each call; the default policy might run them one
    // after the other inside get().
    auto first = std::async(std::launch::async, [&] { return compact(launch("mc")); });
    auto second = std::async(std::launch::async, [&] { return compact(launch("mc")); });
    std::vector<std::string> replies = {first.get(), second.get()};
    // Either call may win, so the replies are sorted; "error" comes before "null".
    std::sort(replies.begin(), replies.end());
    EXPECT_THAT(replies, ElementsAre("error: игра этого клиента уже запущена", "null"));
    EXPECT_EQ(GameEvents::count_state(events->events(), "running"), 1);
    EXPECT_TRUE(is_running(*state, "mc"));
    EXPECT_EQ(compact(call("kill_game", json::Map{{"clientId", "mc"}})), "null");
    ASSERT_TRUE(events->wait_exited(20s));
    // A killed game has no exit code of its own, hence null where a normal exit carries a number.
    EXPECT_EQ(events->states().back(), R"({"clientId":"mc","code":null,"state":"exited"})");
}

TEST_F(LaunchCommand, OldJavaGetsTheClassPathFromTheEnvironmentAndNoOptionVariables) {
    std::string record = (data / "recorded").string();
    install_test_game(test_game_index("mc8", {"--x"}, 8),
                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + ".args'\nenv > '" +
                          record + ".env'\n");
    sign_in();
    ::setenv("JAVA_TOOL_OPTIONS", "-Dinjected=1", 1);
    ::setenv("ORVALIS_KEPT_VARIABLE", "yes", 1);
    // The reply is kept and checked only after both variables are unset, because a failing ASSERT
    // leaves the function and would leak them into later tests.
    auto reply = launch("mc8");
    ::unsetenv("JAVA_TOOL_OPTIONS");
    ::unsetenv("ORVALIS_KEPT_VARIABLE");
    ASSERT_EQ(compact(reply), "null");
    ASSERT_TRUE(events->wait_exited(20s));
    std::string args = orvalis::testing::read_file_text(record + ".args");
    std::string env = orvalis::testing::read_file_text(record + ".env");
    EXPECT_EQ(args.find("-cp\n"), std::string::npos) << args;
    EXPECT_EQ(args.find("-classpath\n"), std::string::npos) << args;
    // The newlines make these whole arguments: the main class comes after at least one JVM
    // argument and directly before the game's own.
    EXPECT_NE(args.find("\nTestGame\n--x\n"), std::string::npos) << args;
    // Library first, client jar second, joined by a colon. The leading newline keeps a variable
    // whose name merely ends in CLASSPATH from matching.
    EXPECT_NE(env.find("\nCLASSPATH=" + d() + "/libraries/test-game.jar:" + d() + "/versions/t1/t1.jar\n"),
              std::string::npos)
        << env;
    EXPECT_EQ(env.find("JAVA_TOOL_OPTIONS="), std::string::npos);
    // Shows that the child inherits the launcher's environment with the option variable removed,
    // rather than getting a bare one.
    EXPECT_NE(env.find("\nORVALIS_KEPT_VARIABLE=yes\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(data / "instances/mc8/main/.launch.args"));
}

// Tests that need other arguments overwrite profile.launch->args afterwards, which relies on
// hytale_client having filled launch.
core::ClientIndex hytale_index() {
    core::ClientIndex index = hytale_client({"--name", "${auth_player_name}"});
    index.profile.jvm.memory = {1024, 512, 2048};
    return index;
}

// The placeholders are filled from the game-session reply: Hero and u-hero are set in the scenario
// written here, which the running server picks up.
TEST_F(LaunchCommand, AHytaleClientStartsWithGameSessionTokensAndTheNativeSummary) {
    orvalis::testing::write_scenario(
        server_root.path(),
        R"({"gameSession":{"identityToken":"I-1","sessionToken":"S-1","name":"Hero","uuid":"u-hero"}})");
    fs::path game = data / "instances/hy1/main/Client/game.sh";
    std::string record = (data / "recorded.args").string();
    orvalis::testing::write_file(
        game, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + "'\necho started\nexit 0\n");
    fs::permissions(game, fs::perms::owner_all);
    auto index = hytale_index();
    // Five entries, which is the count the summary below must give. Two are placeholders inside a
    // longer argument and two stand alone, so both forms are covered.
    index.profile.launch->args = {"--identity=${identity_token}", "${session_token}", "--name", "${auth_player_name}",
                                  "--uuid=${auth_uuid}"};
    install_manifest(index, "hy1");
    install_java();
    sign_in();
    // The memory asked for has no effect on a native game.
    EXPECT_EQ(compact(launch("hy1", 4096)), "null");
    ASSERT_TRUE(events->wait_exited(20s));
    ASSERT_TRUE(events->wait_for([](const auto& evs) { return line_count(evs) >= 1; }, 10s));
    auto evs = events->events();
    ASSERT_GE(evs.size(), 3u);
    EXPECT_EQ(evs[0].payload.string_at("state"), "launching");
    EXPECT_EQ(*evs[0].payload.string_at("detail"),
              "запуск игры: " + game.string() + " · аргументов 5 · данные игрока " + d() + "/instances/hy1/userdata");
    EXPECT_EQ(evs[1].text(), R"(launcher://state {"clientId":"hy1","state":"running"})");
    EXPECT_EQ(events->states().back(), R"({"clientId":"hy1","code":0,"state":"exited"})");
    EXPECT_THAT(game_lines(), ElementsAre(R"([false,"started"])"));
    // One line per argument proves that the values arrive in order and unsplit.
    EXPECT_EQ(orvalis::testing::read_file_text(record), "--identity=I-1\nS-1\n--name\nHero\n--uuid=u-hero\n");
    std::vector<orvalis::testing::LoggedRequest> posts;
    for (auto& r : server->requests())
        if (r.method == "POST") posts.push_back(r);
    // Exactly one POST in the whole test, so signing in through the fixture adds none. The account
    // token travels in the header and the body stays empty.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/game-session");
    EXPECT_EQ(posts[0].header("Authorization"), "Bearer " + std::string(kToken));
    EXPECT_EQ(posts[0].body, "");
}

// The game-session service refusing the account's token (HTTP 401) leads to
// one renewal and one more request with the renewed token; a refused renewal
// marks the account expired and the launch answers that a sign-in is needed.
TEST_F(LaunchCommand, AHytaleTokenTheServiceRefusesIsRenewedOnceAndARefusedRenewalEndsTheSession) {
    struct Case {
        const char* faults;
        const char* reply;  // "null" or the error text
        std::size_t posts;  // to /game-session
        bool expired;
    };
    // The body is JSON inside a JSON string, hence the escaped quotes. A successful renewal hands
    // out at-new, the token looked for in the second request.
    const std::string renewal =
        R"("/api/v1/auth/refresh":{"status":200,"body":"{\"accessToken\":\"at-new\",\"expiresInSec\":3600,\"refreshToken\":\"rt-2\"}"})";
    // "times":1 refuses only the first request, so the retry after the renewal succeeds: two posts
    // and a started game.
    const std::string once = R"("/game-session":{"status":401,"times":1},)" + renewal;
    // Without "times" the retry is refused too. The renewal itself worked, so the service's
    // refusal is reported and the account stays signed in.
    const std::string always = R"("/game-session":{"status":401},)" + renewal;
    // The first two cases borrow their text from once and always, which must outlive this array.
    // In the third the renewal is refused, so no second request is sent: one post, and the account
    // is expired.
    const Case cases[] = {
        {once.c_str(), "null", 2, false},
        {always.c_str(), "error: сервис сессий отказал: HTTP 401 (проверьте TARVEX_HYTALE_KEY_FILE на бэкенде)", 2,
         false},
        {R"("/game-session":{"status":401},"/api/v1/auth/refresh":{"status":401})",
         "error: нужен вход для запуска игры", 1, true},
    };
    fs::path game = data / "instances/hy1/main/Client/game.sh";
    orvalis::testing::write_file(game, "#!/bin/sh\nexit 0\n");
    fs::permissions(game, fs::perms::owner_all);
    auto index = hytale_index();
    index.profile.launch->args = {"--identity=${identity_token}"};
    install_manifest(index, "hy1");
    install_java();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        orvalis::testing::write_scenario(server_root.path(), std::string(R"({"faults":{)") + c.faults + "}}");
        // Signing in again puts back kToken, which the previous case may have replaced with
        // at-new. The log is cleared after it, so the counts below belong to the launch alone.
        sign_in();
        server->clear_log();
        EXPECT_EQ(compact(launch("hy1")), c.reply);
        // Only the case that starts a game has an exit to wait for.
        if (std::string_view(c.reply) == "null") ASSERT_TRUE(events->wait_exited(20s));
        std::vector<orvalis::testing::LoggedRequest> posts;
        for (auto& r : server->requests())
            if (r.path == "/game-session") posts.push_back(r);
        ASSERT_EQ(posts.size(), c.posts);
        EXPECT_EQ(posts[0].header("Authorization"), "Bearer " + std::string(kToken));
        if (c.posts == 2) {
            EXPECT_EQ(posts[1].header("Authorization"), "Bearer at-new");
        }
        // One renewal in each case, even when the renewed token is refused as well.
        EXPECT_EQ(server->count("/api/v1/auth/refresh"), 1u);
        // get_me answers null once the account is expired, and something else while it is still
        // signed in.
        EXPECT_EQ(compact(call("get_me", json::Map{})) == "null", c.expired);
        (void)kill_game(*state, "hy1");
    }
}

TEST_F(LaunchCommand, ASupportArchiveAfterAHytaleRunHoldsNoTokenOfThatRun) {
    // Long, distinctive values, so a plain text search through the archive cannot hit them by
    // chance.
    const std::string identity = "identity-I-0001", session_token = "session-S-0002";
    orvalis::testing::write_scenario(
        server_root.path(),
        fmt::format(R"({{"gameSession":{{"identityToken":"{}","sessionToken":"{}"}}}})", identity, session_token));
    // A game that echoes its arguments and the header it was reached with, to
    // its console and to its log, as real games and their debug output do.
    fs::path game = data / "instances/hy1/main/Client/game.sh";
    const std::string log = (data / "instances/hy1/main/logs/latest.log").string();
    // {0} is the log path and {1} the account token. The header is written with a lower-case name,
    // a space before the colon, a tab and a double space, so masking that expects one exact
    // spelling would miss it.
    orvalis::testing::write_file(game,
                                 fmt::format("#!/bin/sh\nmkdir -p \"$(dirname '{0}')\"\n"
                                             "for a in \"$@\"; do echo \"arg $a\"; echo \"arg $a\" >> '{0}'; done\n"
                                             "printf 'authorization :\\tbearer  {1}\\n' | tee -a '{0}'\necho done\n",
                                             log, kToken));
    fs::permissions(game, fs::perms::owner_all);
    auto index = hytale_index();
    index.profile.launch->args = {"--identity=${identity_token}", "${session_token}"};
    install_manifest(index, "hy1");
    install_java();
    sign_in();
    EXPECT_EQ(compact(launch("hy1")), "null");
    ASSERT_TRUE(events->wait_exited(20s));
    // Four lines are due: two arguments, the header line and "done".
    ASSERT_TRUE(events->wait_for([](const auto& evs) { return line_count(evs) >= 4; }, 10s));
    // The console as the page keeps it, with a request line of its own.
    json::Array console{json::Value(std::string("GET /game-session Authorization: Bearer ") + std::string(kToken))};
    // Only console events have "lines"; element 1 of each pair is the text, element 0 the stderr
    // flag.
    for (const auto& e : events->events())
        if (const auto* lines = e.payload.get("lines"))
            for (const auto& l : lines->as_array()) console.push_back(l.as_array()[1]);
    ASSERT_GE(console.size(), 4u);
    // Signed out first: the store no longer holds the access token that was sent.
    ASSERT_TRUE(call("auth_logout", json::Value(json::Map{})));
    auto report = call("collect_support", json::Value(json::Map{{"clientId", json::Value(std::string("hy1"))},
                                                                {"console", json::Value(std::move(console))},
                                                                {"stamp", json::Value(std::string("s"))}}));
    ASSERT_TRUE(report) << report.error();
    // The stamp "s" passed above becomes the end of the archive's file name.
    const std::string zip = (data / "support/orvalis-report-s.zip").string();
    for (std::string_view entry : {"launcher.log", "latest.log"}) {
        SCOPED_TRACE(entry);
        std::string text;
        // If unzip cannot run or the entry is absent, text stays empty and the first expectation
        // below fails.
        if (std::FILE* f = ::popen(fmt::format("unzip -p '{}' {}", zip, entry).c_str(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
            ::pclose(f);
        }
        // Proves that the game's output did reach the archive, masked. Without this, the searches
        // for secrets would also pass on an empty entry.
        EXPECT_NE(text.find("arg --identity=***"), std::string::npos) << text;
        for (std::string_view secret : {std::string_view(identity), std::string_view(session_token), kToken})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
        // "earer" matches both Bearer and bearer. Adding 5 steps over those letters, then blanks
        // are skipped: in "bearer  ***" the value found starts at the first asterisk.
        for (auto at = text.find("earer"); at != std::string::npos; at = text.find("earer", at + 1)) {
            const auto value = text.find_first_not_of(" \t", at + 5);
            EXPECT_EQ(text.substr(value, 3), "***") << text;
        }
    }
}

// A native game is announced before its slot is checked, unlike a Java game, whose busy slot is
// refused with no event at all.
TEST_F(LaunchCommand, AHytaleClientWhoseGameRunsIsPreparedAnnouncedThenRefused) {
    fs::path game = data / "instances/hy1/main/Client/game.sh";
    orvalis::testing::write_file(game, "#!/bin/sh\nexit 0\n");
    fs::permissions(game, fs::perms::owner_all);
    install_manifest(hytale_index(), "hy1");
    install_java();
    sign_in();
    // The reservation alone counts as a running game; no process is started. It is held to the end
    // of the test.
    auto slot = reserve_game_slot(*state, "hy1");
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(compact(launch("hy1")), "error: игра этого клиента уже запущена");
    auto evs = events->events();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].payload.string_at("state"), "launching");
}

}  // namespace
}  // namespace orvalis::app::test
