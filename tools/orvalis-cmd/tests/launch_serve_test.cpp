// The launch command through one `orvalis-cmd --serve` process: a hand-laid
// installation whose Java program is a small script, an account signed in
// against a loopback community server, and the session kept in a real
// keyring (these tests run under scripts/test-keyring).

#include "cmd_process.hpp"
#include "index/writer.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "keyring_serve.hpp"
#include "testing/zip.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using orvalis::test::body_of;
using orvalis::test::serve_env;
using orvalis::test::ServeProcess;
using orvalis::testing::CommunityServer;
using orvalis::testing::TempDir;

// Reads a file a game writes once it runs, waiting for its first line.
std::string wait_for_line(const fs::path& path, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream in(path);
        std::string line;
        if (in && std::getline(in, line) && !line.empty()) return line;
        if (std::chrono::steady_clock::now() > deadline) return {};
        std::this_thread::sleep_for(20ms);
    }
}

// Process group and session of a process: fields 5 and 6 of /proc/PID/stat.
std::pair<long, long> group_and_session(pid_t pid) {
    const std::string stat = orvalis::testing::read_file_text(fmt::format("/proc/{}/stat", pid));
    const auto after_name = stat.rfind(") ");
    if (after_name == std::string::npos) return {-1, -1};
    std::istringstream rest(stat.substr(after_name + 2));
    std::string state;
    long ppid = 0, group = -1, session = -1;
    rest >> state >> ppid >> group >> session;
    return {group, session};
}

class LaunchServe : public orvalis::test::KeyringServe {
protected:
    void SetUp() override {
        start_server(fmt::format(R"({{"accounts":[{}]}})", orvalis::test::kKeyringAccount));
        if (IsSkipped() || HasFatalFailure()) return;

        orvalis::testing::write_file(data / "instances/mc/manifest.json",
                                     orvalis::core::manifest_json_bytes(orvalis::test::script_game_index()));
        // The "JVM": notes its pid and what its standard input is, then sleeps.
        const fs::path java = data / "runtimes/jre17/bin/java";
        orvalis::testing::write_file(java, fmt::format("#!/bin/sh\necho $$ > '{0}/game.pid'\n"
                                                       "readlink /proc/self/fd/0 > '{0}/game.stdin'\nexec sleep 60\n",
                                                       home.path().string()));
        fs::permissions(java, fs::perms::owner_all);
    }
    void TearDown() override {
        if (game_pid > 0) ::kill(game_pid, SIGKILL);
        for (pid_t left : group_left) ::kill(left, SIGKILL);
    }

    // The test game's jar where the index names it, behind `java` as the
    // runtime's bin/java.
    void install_test_game(const std::string& java) const {
        orvalis::testing::write_file(data / "runtimes/jre17/bin/java", java);
        fs::permissions(data / "runtimes/jre17/bin/java", fs::perms::owner_all);
        fs::create_directories(data / "versions/t1");
        fs::copy_file(fs::path(ORVALIS_TEST_JARS) / "test-game.jar", data / "versions/t1/t1.jar");
    }
    // The installed index again, with `args` as the game's arguments.
    void with_game_args(std::vector<std::string> args) const {
        auto index = orvalis::test::script_game_index();
        index.profile.game_args = std::move(args);
        orvalis::testing::write_file(data / "instances/mc/manifest.json", orvalis::core::manifest_json_bytes(index));
    }

    static std::string round_trip(ServeProcess& s, int id, std::string_view command, std::string_view args) {
        return ask(s, id, command, args, 60s);
    }
    std::vector<std::string> states() const {
        std::vector<std::string> out;
        std::ifstream in(events);
        for (std::string line; std::getline(in, line);) {
            auto v = orvalis::json::parse(line);
            if (!v || v->string_at("event") != "launcher://state") continue;
            const auto* payload = v->get("payload");
            if (payload != nullptr && payload->string_at("state")) out.emplace_back(*payload->string_at("state"));
        }
        return out;
    }

    std::size_t last_event_index(std::string_view text) const {
        const auto all = event_lines();
        for (std::size_t i = all.size(); i-- > 0;)
            if (all[i].find(text) != std::string::npos) return i;
        return 0;
    }

    pid_t game_pid = -1;
    std::vector<pid_t> group_left;  // processes of a game that a kill left alive
};

TEST_F(LaunchServe, KeyringTwoLaunchesStartOneGameThatOutlivesTheRunner) {
    auto s = serve();
    ASSERT_TRUE(s->started());
    const std::string signed_in = round_trip(*s, 0, "auth_password_login", R"({"username":"u","password":"pw"})");
    ASSERT_TRUE(body_of(signed_in).starts_with(R"("ok":{"status":"confirmed")")) << signed_in;

    ASSERT_TRUE(s->send(R"({"id":1,"command":"launch","args":{"clientId":"mc"}})"));
    ASSERT_TRUE(s->send(R"({"id":2,"command":"launch","args":{"clientId":"mc","memoryMb":null}})"));
    std::vector<std::string> replies;
    for (int i = 0; i < 2; ++i) replies.push_back(body_of(s->line(60s).value_or("<no reply>")));
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, (std::vector<std::string>{R"("error":"игра этого клиента уже запущена")", R"("ok":null)"}));

    game_pid = static_cast<pid_t>(std::stol("0" + wait_for_line(home / "game.pid")));
    ASSERT_GT(game_pid, 0);
    // The runner's own input is not the game's.
    EXPECT_EQ(wait_for_line(home / "game.stdin"), "/dev/null");
    // A hang-up or Ctrl+C at the runner's terminal never reaches the game:
    // it leads a session and a process group of its own.
    const auto runner = group_and_session(s->pid());
    const auto game = group_and_session(game_pid);
    EXPECT_EQ(game, std::make_pair(static_cast<long>(game_pid), static_cast<long>(game_pid)));
    EXPECT_NE(game.second, runner.second);
    EXPECT_NE(game.first, runner.first);
    EXPECT_EQ(body_of(round_trip(*s, 3, "sync_and_verify", R"({"clientId":"mc"})")),
              R"("error":"игра этого клиента запущена — синхронизация после выхода")");

    s->close_input();
    EXPECT_EQ(s->exit_code(30s), 0);
    EXPECT_EQ(::kill(game_pid, 0), 0) << "the game ended with the runner";
    // Alive, not an ended game waiting to be reaped: "pid (name) S ...".
    std::string stat = orvalis::testing::read_file_text(fmt::format("/proc/{}/stat", game_pid));
    auto after_name = stat.rfind(") ");
    ASSERT_NE(after_name, std::string::npos) << stat;
    EXPECT_NE(stat.at(after_name + 2), 'Z') << stat;
    auto seen = states();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "running"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "launching"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "exited"), 0);
}

// The test game on Debian's JDK behind a runtime whose bin/java waits longer
// than an exit watcher's tick before it starts Java: the first game's watcher
// always looks while the relaunched game is registered and has not read its
// argument file yet.
TEST_F(LaunchServe, KeyringARelaunchRightAfterAKillOrAnExitRunsToItsEndAndIsReportedOnce) {
    install_test_game(std::string("#!/bin/sh\nsleep 2.5\nexec '") + ORVALIS_TEST_JDK + "/bin/java' \"$@\"\n");
    struct Case {
        std::string name;
        std::vector<std::string> first_args;
        bool kill_first;
        std::chrono::milliseconds relaunch_after;
    };
    auto s = serve();
    ASSERT_TRUE(s->started());
    ASSERT_TRUE(body_of(round_trip(*s, 0, "auth_password_login", R"({"username":"u","password":"pw"})"))
                    .starts_with(R"("ok":{"status":"confirmed")"));
    int id = 1;
    for (const Case& c : {Case{"kill, relaunch at 0.3 s", {"--sleep", "60"}, true, 300ms},
                          Case{"quick exit, relaunch at once", {"--exit", "5"}, false, 0ms}}) {
        SCOPED_TRACE(c.name);
        const std::size_t seen_before = event_lines().size();
        with_game_args(c.first_args);
        ASSERT_EQ(body_of(round_trip(*s, ++id, "launch", R"({"clientId":"mc"})")), R"("ok":null)");
        if (c.kill_first) {
            ASSERT_TRUE(wait_for_event("the test game is done", 60s, seen_before));
            ASSERT_EQ(body_of(round_trip(*s, ++id, "kill_game", R"({"clientId":"mc"})")), R"("ok":null)");
            std::this_thread::sleep_for(c.relaunch_after);
        }
        with_game_args({"--print-args", "relaunched", "--exit", "7"});
        // A quick game is relaunched the moment it has ended: the launch is
        // refused only until its process is gone.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::string reply = body_of(round_trip(*s, ++id, "launch", R"({"clientId":"mc"})"));
        while (!c.kill_first && reply == R"("error":"игра этого клиента уже запущена")" &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            reply = body_of(round_trip(*s, ++id, "launch", R"({"clientId":"mc"})"));
        }
        ASSERT_EQ(reply, R"("ok":null)");
        const std::size_t relaunched = last_event_index(R"("state":"launching")");
        ASSERT_TRUE(wait_for_event(R"("code":7)", 60s, relaunched)) << ::testing::PrintToString(event_lines());
        std::this_thread::sleep_for(2500ms);  // a late report would have come by now

        std::vector<std::string> states_after;
        std::string lines_after;
        const auto all = event_lines();
        for (std::size_t i = relaunched + 1; i < all.size(); ++i) {
            if (all[i].find(R"("event":"launcher://state")") != std::string::npos) states_after.push_back(all[i]);
            if (all[i].find(R"("event":"launcher://mc-stdout")") != std::string::npos) lines_after += all[i];
        }
        EXPECT_EQ(states_after,
                  (std::vector<std::string>{
                      R"({"event":"launcher://state","payload":{"clientId":"mc","state":"running"}})",
                      R"({"event":"launcher://state","payload":{"clientId":"mc","code":7,"state":"exited"}})"}));
        EXPECT_NE(lines_after.find("arg:relaunched"), std::string::npos) << lines_after;
        EXPECT_EQ(lines_after.find("could not open"), std::string::npos) << lines_after;
        EXPECT_FALSE(fs::exists(data / "instances/mc/main/.launch.args"));
    }
}

// The processes of group `group` that are alive (an ended one not yet
// reaped by its new parent is not).
std::vector<pid_t> live_members(pid_t group) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto after_name = stat.rfind(") ");
        if (after_name == std::string::npos) continue;
        std::istringstream rest(stat.substr(after_name + 2));
        std::string state;
        long ppid = 0, pgrp = -1;
        rest >> state >> ppid >> pgrp;
        if (pgrp == group && state != "Z" && state != "X") out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// The test game behind a bin/java that runs Java as its child (no exec), the
// way wrapper scripts do. A kill ends the whole game, and nothing of it shows
// after its end or among the lines of a relaunch that follows at once.
TEST_F(LaunchServe, KeyringAKilledWrapperTakesItsWholeGameAlong) {
    install_test_game(fmt::format("#!/bin/sh\necho $$ > '{}/game.pid'\n'{}/bin/java' \"$@\"\n", home.path().string(),
                                  ORVALIS_TEST_JDK));
    const auto stdout_after = [&](std::size_t from) {
        std::string lines;
        const auto all = event_lines();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].find(R"("event":"launcher://mc-stdout")") != std::string::npos) lines += all[i] + "\n";
        return lines;
    };
    auto s = serve();
    ASSERT_TRUE(s->started());
    ASSERT_TRUE(body_of(round_trip(*s, 0, "auth_password_login", R"({"username":"u","password":"pw"})"))
                    .starts_with(R"("ok":{"status":"confirmed")"));
    int id = 0;
    for (const bool relaunch : {false, true}) {
        SCOPED_TRACE(relaunch ? "killed, then relaunched at once" : "killed");
        fs::remove(home / "game.pid");
        const std::size_t seen_before = event_lines().size();
        with_game_args({"--sleep", "60", "--tick", "10"});
        ASSERT_EQ(body_of(round_trip(*s, ++id, "launch", R"({"clientId":"mc"})")), R"("ok":null)");
        ASSERT_TRUE(wait_for_event("tick 3", 60s, seen_before));
        game_pid = static_cast<pid_t>(std::stol("0" + wait_for_line(home / "game.pid")));
        ASSERT_GT(game_pid, 0);
        ASSERT_EQ(live_members(game_pid).size(), 2u) << "the wrapper and its JVM";
        ASSERT_EQ(body_of(round_trip(*s, ++id, "kill_game", R"({"clientId":"mc"})")), R"("ok":null)");
        if (relaunch) {
            with_game_args({"--print-args", "relaunched", "--exit", "7"});
            ASSERT_EQ(body_of(round_trip(*s, ++id, "launch", R"({"clientId":"mc"})")), R"("ok":null)");
            const std::size_t relaunched = last_event_index(R"("state":"launching")");
            ASSERT_TRUE(wait_for_event(R"("code":7)", 60s, relaunched));
            const std::string lines = stdout_after(relaunched);
            EXPECT_NE(lines.find("arg:relaunched"), std::string::npos) << lines;
            EXPECT_EQ(lines.find("tick"), std::string::npos)
                << "the killed game's lines among the relaunch's: " << lines;
        } else {
            ASSERT_TRUE(wait_for_event(R"("code":null,"state":"exited")", 60s, seen_before));
        }
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!live_members(game_pid).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        const auto left = live_members(game_pid);
        EXPECT_TRUE(left.empty()) << "processes of the killed game's group: " << left.size();
        group_left.insert(group_left.end(), left.begin(), left.end());
        if (!relaunch) {
            std::this_thread::sleep_for(500ms);  // lines a live JVM would go on writing have come by now
            const std::string after = stdout_after(last_event_index(R"("state":"exited")"));
            EXPECT_EQ(after, "") << "console lines after \"exited\"";
        }
        game_pid = -1;
    }
}

// A native game that writes its game-session tokens into its log and its
// console in the forms real games use; the archive is collected by a second
// orvalis-cmd process, which has never seen those tokens.
TEST_F(LaunchServe, KeyringASupportArchiveOfALaterRunHoldsNoTokenOfTheGame) {
    const std::string identity = "idtok-9f8e7d6c5b4a", session_token = "sstok-1a2b3c4d5e6f";
    orvalis::testing::write_scenario(
        root.path(), fmt::format(R"({{"accounts":[{}],"gameSession":{{"identityToken":"{}","sessionToken":"{}"}}}})",
                                 orvalis::test::kKeyringAccount, identity, session_token));
    // `--ticket` is this index's own token option.
    const orvalis::core::ClientIndex index =
        orvalis::test::hytale_session_index({"--identity-token", "${identity_token}", "--session-token",
                                             "${session_token}", "--ticket", "${session_token}"});
    orvalis::testing::write_file(data / "instances/hy/manifest.json", orvalis::core::manifest_json_bytes(index));
    const fs::path game = data / "instances/hy/main/Client/game.sh";
    orvalis::testing::write_file(game,
                                 "#!/bin/sh\nmkdir -p logs\n{\n"
                                 "echo \"args: $*\"\n"
                                 "echo \"{\\\"identityToken\\\":\\\"$2\\\",\\\"sessionToken\\\":\\\"$4\\\"}\"\n"
                                 "echo \"identity_token=$2 session_token=$4\"\n"
                                 "echo \"auth: --ticket=$6 done\"\n"
                                 "} > logs/latest.log\ncat logs/latest.log\n");
    fs::permissions(game, fs::perms::owner_all);

    {
        auto s = serve();
        ASSERT_TRUE(s->started());
        ASSERT_TRUE(body_of(round_trip(*s, 0, "auth_password_login", R"({"username":"u","password":"pw"})"))
                        .starts_with(R"("ok":{"status":"confirmed")"));
        ASSERT_EQ(body_of(round_trip(*s, 1, "launch", R"({"clientId":"hy"})")), R"("ok":null)");
        ASSERT_TRUE(wait_for_event(R"("code":0,"state":"exited")", 60s, 0)) << ::testing::PrintToString(event_lines());
        s->close_input();
        EXPECT_EQ(s->exit_code(30s), 0);
    }
    const std::string log = orvalis::testing::read_file_text(data / "instances/hy/main/logs/latest.log");
    ASSERT_NE(log.find("identity_token=" + identity), std::string::npos) << log;
    ASSERT_NE(log.find("--ticket=" + session_token), std::string::npos) << log;

    // The console as the page would send it: every line the game printed.
    orvalis::json::Array console;
    for (const auto& line : event_lines()) {
        auto v = orvalis::json::parse(line);
        if (!v || v->string_at("event") != "launcher://mc-stdout") continue;
        for (const auto& l : v->get("payload")->get("lines")->as_array()) console.push_back(l.as_array()[1]);
    }
    ASSERT_EQ(console.size(), 4u);
    auto env = serve_env(data, server->base_url());
    orvalis::test::add_keyring_bus(env);
    const std::string args = orvalis::json::write_compact(
        orvalis::json::Value(orvalis::json::Map{{"clientId", orvalis::json::Value(std::string("hy"))},
                                                {"console", orvalis::json::Value(std::move(console))},
                                                {"stamp", orvalis::json::Value(std::string("later"))}}));
    const auto collected =
        orvalis::test::run_cmd(ORVALIS_BINARY_DIR "/bin/orvalis-cmd", {"collect_support", args}, env);
    ASSERT_EQ(collected.exit_code, 0) << collected.err;
    const fs::path zip = data / "support/orvalis-report-later.zip";
    std::string everything;
    for (std::string_view entry : {"launcher.log", "latest.log", "system.json"}) {
        std::string text;
        if (std::FILE* f = ::popen(fmt::format("unzip -p '{}' {}", zip.string(), entry).c_str(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
            ::pclose(f);
        }
        everything += text;
    }
    // Every form is still there, its token masked.
    for (std::string_view kept :
         {"--identity-token *** --session-token *** --ticket ***", R"({"identityToken":"***","sessionToken":"***"})",
          "identity_token=*** session_token=***", "--ticket=*** done"})
        EXPECT_NE(everything.find(kept), std::string::npos) << kept << " not in " << everything;
    for (const std::string& secret : {identity, session_token})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret << " in " << everything;
    // Nor in the archive's bytes in any other way.
    const std::string bytes = orvalis::testing::read_file_text(zip);
    for (const std::string& secret : {identity, session_token})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}

// A natives jar made on Windows with a climbing entry: the refusal names the
// entry as the jar stores it.
TEST_F(LaunchServe, KeyringANativesEntryThatClimbsIsShownAsStored) {
    auto index = orvalis::test::script_game_index();
    orvalis::core::Library lib;
    lib.name = "evil:natives:1";
    lib.path = "libraries/evil/natives.jar";
    lib.natives = orvalis::core::Natives{"natives-linux", {}};
    index.version->libraries.push_back(lib);
    orvalis::testing::write_file(data / "instances/mc/manifest.json", orvalis::core::manifest_json_bytes(index));
    orvalis::testing::write_zip(data / lib.path, {{"fine.so", "ok"}, {R"(..\..\Temp\evil.txt)", "evil"}});
    auto s = serve();
    ASSERT_TRUE(s->started());
    ASSERT_TRUE(body_of(round_trip(*s, 0, "auth_password_login", R"({"username":"u","password":"pw"})"))
                    .starts_with(R"("ok":{"status":"confirmed")"));
    for (std::string_view command : {"prepare_launch", "launch"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(
            body_of(round_trip(*s, 1, command, R"({"clientId":"mc"})")),
            R"("error":"natives: архив natives повреждён: небезопасный путь в libraries/evil/natives.jar: ..\\..\\Temp\\evil.txt")");
    }
    EXPECT_FALSE(fs::exists(data / "instances/Temp/evil.txt"));
    EXPECT_FALSE(fs::exists(data / "Temp/evil.txt"));
}

// On Linux a backslash is an ordinary character of a folder name: a data
// directory named so syncs and launches the demo client, and nothing is made
// beside it (at the folder the name would give if it were a separator).
TEST_F(LaunchServe, KeyringADataDirectoryWithABackslashSyncsAndLaunchesTheDemoClient) {
    const fs::path demo = fs::path(ORVALIS_BINARY_DIR) / "demo";
    const fs::path key = fs::path(ORVALIS_BINARY_DIR) / "dev-keys/index-signing.pem";
    if (!fs::exists(demo / "dl/clients/demo/index.json") || !fs::exists(key)) GTEST_SKIP() << "no demo data";
    TempDir demo_root;
    fs::copy(demo, demo_root.path(), fs::copy_options::recursive);
    CommunityServer::Options options;
    options.key = key;
    CommunityServer demo_server(demo_root.path(), options);
    ASSERT_TRUE(demo_server.running()) << demo_server.error();

    const fs::path odd = home / "back\\slash";
    auto env = serve_env(odd, demo_server.base_url());
    orvalis::test::add_keyring_bus(env);
    ServeProcess s(ORVALIS_BINARY_DIR "/bin/orvalis-cmd", {"--events", events.string()}, env);
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(body_of(round_trip(s, 1, "auth_password_login", R"({"username":"demo","password":"demo"})"))
                    .starts_with(R"("ok":{"status":"confirmed")"));
    const std::string synced = body_of(round_trip(s, 2, "sync_and_verify", R"({"clientId":"demo"})"));
    ASSERT_TRUE(synced.starts_with(R"("ok":{)")) << synced;
    const std::string planned = body_of(round_trip(s, 3, "prepare_launch", R"({"clientId":"demo"})"));
    const std::string odd_json = orvalis::json::write_compact(orvalis::json::Value(odd.string()));
    const std::string odd_text = odd_json.substr(1, odd_json.size() - 2);  // the JSON form of the folder, unquoted
    EXPECT_NE(planned.find(R"("gameDir":")" + odd_text + R"(/instances/demo/main")"), std::string::npos) << planned;
    ASSERT_EQ(body_of(round_trip(s, 4, "launch", R"({"clientId":"demo"})")), R"("ok":null)");
    ASSERT_TRUE(wait_for_event(R"("state":"exited")", 60s, 0));
    ASSERT_TRUE(wait_for_event("demo game: done", 60s, 0));
    const auto all = event_lines();
    std::string everything;
    for (const auto& line : all) everything += line + "\n";
    EXPECT_NE(everything.find(R"("code":0,"state":"exited")"), std::string::npos) << everything;
    EXPECT_NE(everything.find("args: "), std::string::npos) << everything;
    EXPECT_TRUE(fs::is_directory(odd / "instances/demo/main"));
    EXPECT_FALSE(fs::exists(home / "back")) << "made outside the data directory";
}

}  // namespace
