// A game's secrets and its console through `orvalis-cmd --serve`: games that
// print their tokens in every spelling, and one that floods its output and
// exits, with the session in a real keyring (scripts/test-keyring).

#include "cmd_process.hpp"
#include "index/writer.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "keyring_serve.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A named namespace: these tests are compiled together with their neighbours.
namespace game_secrets_serve {

using orvalis::test::body_of;
using orvalis::test::ServeProcess;

// What games print with a token in them; "$T" stands for the token. The
// same lines as the support archive's unit table, as a game writes them.
constexpr std::string_view kSpellings[] = {
    R"({"access_token":"$T"})",
    R"({ "access_token" : "$T" })",
    R"({"token":"$T"})",
    R"({"id_token":"$T"})",
    R"({'accessToken': '$T'})",
    "accessToken: $T",
    "GET /cb?token=$T&state=1",
    "redirect #access_token=$T&expires=3600",
    "ACCESS_TOKEN=$T",
    "accesstoken=$T",
    "java -Dauth.token=$T -jar x",
    "q=%7B%22accessToken%22%3A%22$T%22%7D",
    "X-Auth-Token: $T",
    "token $T accepted",
    "Setting user: Hero (Session ID is token:$T:7c1e0a6b-uuid)",
    "arg[5]=--accessToken",
    "arg[6]=$T",
    "--accessToken $T --version 1",
    "Authorization: Bearer $T",
    R"({"accessToken":"$T"})",
    "accessToken=$T",
    R"(body="{\"accessToken\":\"$T\"}")",
    "Cookie: session=$T; theme=dark",
    "sent $T to the server",
};

class GameSecretsServe : public orvalis::test::KeyringServe {
protected:
    void SetUp() override {
        start_server(fmt::format(
            R"({{"accounts":[{}],)"
            R"("gameSession":{{"identityToken":"hy-identity-4f3e2d1c0b","sessionToken":"hy-session-9a8b7c6d5e"}}}})",
            orvalis::test::kKeyringAccount));
        if (IsSkipped() || HasFatalFailure()) return;
        std::string lines;
        for (std::string_view s : kSpellings) lines += std::string(s) + "\n";
        orvalis::testing::write_file(home / "spellings.txt", lines);
    }

    static std::string round_trip(ServeProcess& s, int id, std::string_view command, std::string_view args) {
        return body_of(ask(s, id, command, args, 120s));
    }
    // Every console line so far, in order.
    std::vector<std::string> console() const {
        std::vector<std::string> out;
        for (const auto& line : event_lines()) {
            if (line.find(R"("event":"launcher://mc-stdout")") == std::string::npos) continue;
            auto v = orvalis::json::parse(line);
            if (!v) continue;
            for (const auto& l : v->get("payload")->get("lines")->as_array())
                out.push_back(l.as_array()[1].as_string());
        }
        return out;
    }
    void install(const orvalis::core::ClientIndex& index, const std::string& program_rel,
                 const std::string& script) const {
        orvalis::testing::write_file(data / "instances" / index.client_id / "manifest.json",
                                     orvalis::core::manifest_json_bytes(index));
        const fs::path program = data / program_rel;
        orvalis::testing::write_file(program, script);
        fs::permissions(program, fs::perms::owner_all);
    }
    // collect_support with the console as the page sends it; the archive's
    // entries' text.
    std::string collect(ServeProcess* s, const std::string& client, const std::string& stamp) const {
        orvalis::json::Array lines;
        for (const auto& l : console()) lines.emplace_back(l);
        const std::string args = orvalis::json::write_compact(
            orvalis::json::Value(orvalis::json::Map{{"clientId", orvalis::json::Value(client)},
                                                    {"console", orvalis::json::Value(std::move(lines))},
                                                    {"stamp", orvalis::json::Value(stamp)}}));
        if (s != nullptr) {
            const std::string reply = round_trip(*s, 90, "collect_support", args);
            EXPECT_TRUE(reply.starts_with(R"("ok":)")) << reply;
        } else {
            const auto run =
                orvalis::test::run_cmd(ORVALIS_BINARY_DIR "/bin/orvalis-cmd", {"collect_support", args}, env());
            EXPECT_EQ(run.exit_code, 0) << run.err;
        }
        const fs::path zip = data / "support" / ("orvalis-report-" + stamp + ".zip");
        std::string all = orvalis::testing::read_file_text(zip);
        for (std::string_view entry : {"launcher.log", "latest.log"}) {
            if (std::FILE* f = ::popen(fmt::format("unzip -p '{}' {}", zip.string(), entry).c_str(), "r")) {
                char buf[4096];
                for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
                ::pclose(f);
            }
        }
        return all;
    }
};

// The script client with the access token among its game's arguments.
orvalis::core::ClientIndex minecraft_index() {
    orvalis::core::ClientIndex index = orvalis::test::script_game_index();
    index.profile.game_args = {"--accessToken", "${auth_access_token}"};
    return index;
}

orvalis::core::ClientIndex hytale_index() {
    return orvalis::test::hytale_session_index(
        {"--identity-token", "${identity_token}", "--session-token", "${session_token}"});
}

// Each game prints every spelling of each token it got into its console and
// its own log; the player signs out (or removes the account) and collects an
// archive in the same run, then a later run collects another.
TEST_F(GameSecretsServe, KeyringNoTokenAGameWasHandedReachesAnArchiveAfterSignOutOrInALaterRun) {
    const std::string spell = (home / "spellings.txt").string();
    // The "JVM" finds its token in the argument file it inherits.
    install(minecraft_index(), "runtimes/jre17/bin/java",
            fmt::format("#!/bin/sh\nmkdir -p logs\n"
                        "tok=$(sed -n '/--accessToken/{{n;p;}}' \"${{1#@}}\" | tr -d '\"')\n"
                        "sed \"s/[$]T/$tok/g\" '{}' > logs/latest.log\ncat logs/latest.log\n",
                        spell));
    install(hytale_index(), "instances/hy/main/Client/game.sh",
            fmt::format("#!/bin/sh\nmkdir -p logs\n"
                        "{{ sed \"s/[$]T/$2/g\" '{0}'; sed \"s/[$]T/$4/g\" '{0}'; }} > logs/latest.log\n"
                        "cat logs/latest.log\n",
                        spell));
    struct Row {
        std::string client;
        std::string sign_out;  // the command and its arguments
    };
    int id = 0;
    for (const Row& row : {Row{"mc", R"(auth_logout {})"}, Row{"hy", R"(remove_account {"userId":"id"})"}}) {
        SCOPED_TRACE(row.client + ", " + row.sign_out);
        fs::remove(events);
        std::vector<std::string> tokens;
        {
            auto s = serve();
            ASSERT_TRUE(s->started());
            ASSERT_TRUE(round_trip(*s, ++id, "auth_password_login", R"({"username":"u","password":"pw"})")
                            .starts_with(R"("ok":{"status":"confirmed")"));
            ASSERT_EQ(round_trip(*s, ++id, "launch", fmt::format(R"({{"clientId":"{}"}})", row.client)),
                      R"("ok":null)");
            ASSERT_TRUE(wait_for_event(R"("code":0,"state":"exited")"));
            const auto lines = console();
            // The token of each "arg[6]=" line, as the game printed it.
            for (const auto& l : lines)
                if (l.starts_with("arg[6]=")) tokens.push_back(l.substr(7));
            ASSERT_EQ(tokens.size(), row.client == "mc" ? 1u : 2u) << ::testing::PrintToString(lines);
            for (const auto& t : tokens) ASSERT_GE(t.size(), 8u);
            const auto space = row.sign_out.find(' ');
            ASSERT_EQ(round_trip(*s, ++id, row.sign_out.substr(0, space), row.sign_out.substr(space + 1)),
                      R"("ok":null)");
            const std::string same_run = collect(s.get(), row.client, row.client + "-same");
            for (const auto& t : tokens) EXPECT_EQ(same_run.find(t), std::string::npos) << t << " after sign-out";
            EXPECT_NE(same_run.find("token *** accepted"), std::string::npos);
            s->close_input();
            EXPECT_EQ(s->exit_code(30s), 0);
        }
        const std::string later = collect(nullptr, row.client, row.client + "-later");
        for (const auto& t : tokens) EXPECT_EQ(later.find(t), std::string::npos) << t << " in a later run";
        EXPECT_NE(later.find("(Session ID is token:***:7c1e0a6b-uuid)"), std::string::npos);
        EXPECT_NE(later.find("sent *** to the server"), std::string::npos);
    }
}

// The number of console lines so far and the last few of them, read from
// the event file as it streams past (a flood's events do not fit in memory).
struct ConsoleTail {
    std::size_t count = 0;
    std::deque<std::string> last;
};
ConsoleTail console_tail(const fs::path& events, std::size_t keep) {
    ConsoleTail tail;
    std::ifstream in(events);
    for (std::string line; std::getline(in, line);) {
        if (line.find(R"("event":"launcher://mc-stdout")") == std::string::npos) continue;
        auto v = orvalis::json::parse(line);
        if (!v) continue;
        for (const auto& l : v->get("payload")->get("lines")->as_array()) {
            ++tail.count;
            tail.last.push_back(l.as_array()[1].as_string());
            if (tail.last.size() > keep) tail.last.pop_front();
        }
    }
    return tail;
}

long peak_rss_kib(pid_t pid) {
    const std::string status = orvalis::testing::read_file_text(fmt::format("/proc/{}/status", pid));
    const auto hwm = status.find("VmHWM:");
    return hwm == std::string::npos ? -1 : std::stol(status.substr(hwm + 6));
}

// A game that floods its console and exits at once: every line reaches the
// page, the last one too, while the runner's memory stays bounded.
// bench/run-console runs it with ORVALIS_BENCH_CONSOLE_LINES set and reads
// the line it prints.
TEST_F(GameSecretsServe, KeyringAFloodThatExitsLosesNoLineAndHoldsTheRunnersMemoryBounded) {
    const char* bench = std::getenv("ORVALIS_BENCH_CONSOLE_LINES");
    const std::size_t flood = bench != nullptr ? std::stoul(bench) : 1000000;
    auto index = minecraft_index();
    index.profile.game_args.clear();
    install(index, "runtimes/jre17/bin/java",
            fmt::format("#!/bin/sh\nyes 'flood line with some text to make it longer than a few bytes' | head -n {}\n"
                        "printf 'bar 10%%\\rbar 20%%\\rbar 30%%\\r'\n"
                        "head -c 200000 /dev/zero | tr '\\0' 'w'\necho\necho LAST-LINE\n",
                        flood));
    auto s = serve();
    ASSERT_TRUE(s->started());
    ASSERT_TRUE(round_trip(*s, 1, "auth_password_login", R"({"username":"u","password":"pw"})")
                    .starts_with(R"("ok":{"status":"confirmed")"));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(round_trip(*s, 2, "launch", R"({"clientId":"mc"})"), R"("ok":null)");
    // The end of the flood: "exited", and the last line (which may follow it).
    const auto deadline = started + 600s;
    ConsoleTail tail;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(events);
        std::string all_tail;
        in.seekg(0, std::ios::end);
        const auto size = static_cast<std::streamoff>(in.tellg());
        in.seekg(std::max<std::streamoff>(0, size - 4096));
        all_tail.assign(std::istreambuf_iterator<char>(in), {});
        if (all_tail.find("LAST-LINE") != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long peak_kb = peak_rss_kib(s->pid());
    ASSERT_TRUE(wait_for_event(R"("state":"exited")", 60s));
    tail = console_tail(events, 5);
    if (bench != nullptr)
        std::printf("console: lines=%zu delivered=%zu seconds=%.1f peak_rss_mib=%.1f\n", flood + 5, tail.count, seconds,
                    static_cast<double>(peak_kb) / 1024);
    EXPECT_LT(peak_kb, 120 * 1024) << "peak resident memory of the runner";
    ASSERT_EQ(tail.count, flood + 5);
    ASSERT_EQ(tail.last.size(), 5u);
    EXPECT_EQ(tail.last[0], "bar 10%");
    EXPECT_EQ(tail.last[2], "bar 30%");
    EXPECT_EQ(tail.last[3], std::string(65536, 'w') + " … [строка обрезана: 200000 байт]");
    EXPECT_EQ(tail.last[4], "LAST-LINE");
    s->close_input();
    EXPECT_EQ(s->exit_code(30s), 0);
}

// Whether the process is gone: no longer there, or ended and waiting for its
// parent to collect it.
bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    const std::string stat = orvalis::testing::read_file_text(fmt::format("/proc/{}/stat", pid));
    const auto after_name = stat.rfind(") ");
    return after_name == std::string::npos || stat.at(after_name + 2) == 'Z' || stat.at(after_name + 2) == 'X';
}

pid_t read_pid(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        long pid = 0;
        if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

// Whether the process is gone and reaped: no entry for it is left.
bool reaped(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return ::kill(pid, 0) != 0;
}

// A game that starts a child in a session of its own (which keeps the
// console's pipes open), a daemon that forked twice and closed its streams,
// and children that cleared their environment and left for a session of
// their own, one under the game, one through a parent that ended at once (an
// orphan the runner adopts):
// kill_game, and the game's own end, take them all along, "exited" comes
// once they are gone, and the orphan is reaped.
TEST_F(GameSecretsServe, KeyringKillAndTheGamesEndReachEveryProcessTheGameStarted) {
    auto index = minecraft_index();
    index.profile.game_args.clear();
    const std::string h = home.path().string();
    install(index, "runtimes/jre17/bin/java",
            fmt::format("#!/bin/sh\n"
                        "setsid sh -c 'echo $$ > \"{0}/setsid.pid\"; while :; do echo child; sleep 0.2; done' &\n"
                        "( sh -c 'echo $$ > \"{0}/daemon.pid\"; exec sleep 300' </dev/null >/dev/null 2>&1 & )\n"
                        "env -i sh -c 'setsid sh -c \"echo \\$$ > {0}/clean.pid; exec sleep 1000\" &'\n"
                        "env -i setsid sh -c 'echo $$ > {0}/held.pid; exec sleep 1000' &\n"
                        "echo started\n"
                        "[ -e '{0}/quick' ] && exit 3\nexec sleep 300\n",
                        h));
    auto s = serve();
    ASSERT_TRUE(s->started());
    ASSERT_TRUE(round_trip(*s, 1, "auth_password_login", R"({"username":"u","password":"pw"})")
                    .starts_with(R"("ok":{"status":"confirmed")"));
    int id = 1;
    for (const bool quick : {false, true}) {
        SCOPED_TRACE(quick ? "the game ends on its own" : "kill_game");
        const std::size_t from = event_lines().size();
        fs::remove(home / "setsid.pid");
        fs::remove(home / "daemon.pid");
        fs::remove(home / "clean.pid");
        fs::remove(home / "held.pid");
        if (quick) orvalis::testing::write_file(home / "quick", "");
        ASSERT_EQ(round_trip(*s, ++id, "launch", R"({"clientId":"mc"})"), R"("ok":null)");
        const pid_t child = read_pid(home / "setsid.pid");
        const pid_t daemon = read_pid(home / "daemon.pid");
        ASSERT_GT(child, 0);
        ASSERT_GT(daemon, 0);
        const pid_t clean = read_pid(home / "clean.pid");
        ASSERT_GT(clean, 0);
        const pid_t held = read_pid(home / "held.pid");
        ASSERT_GT(held, 0);
        if (!quick) {
            ASSERT_TRUE(wait_for_event("child", 60s, from));
            ASSERT_EQ(round_trip(*s, ++id, "kill_game", R"({"clientId":"mc"})"), R"("ok":null)");
        }
        const std::string exited = quick ? R"("code":3,"state":"exited")" : R"("code":null,"state":"exited")";
        ASSERT_TRUE(wait_for_event(exited, 60s, from));
        EXPECT_TRUE(process_gone(child)) << "the setsid child outlived \"exited\"";
        EXPECT_TRUE(process_gone(daemon)) << "the daemon outlived \"exited\"";
        EXPECT_TRUE(process_gone(clean)) << "the child without the environment outlived \"exited\"";
        EXPECT_TRUE(reaped(clean)) << "the adopted orphan was left a zombie";
        EXPECT_TRUE(process_gone(held)) << "the game's child without the environment outlived \"exited\"";
        if (!process_gone(child)) ::kill(child, SIGKILL);
        if (!process_gone(daemon)) ::kill(daemon, SIGKILL);
        if (!process_gone(clean)) ::kill(clean, SIGKILL);
        if (!process_gone(held)) ::kill(held, SIGKILL);
    }
    s->close_input();
    EXPECT_EQ(s->exit_code(30s), 0);
}

// A game outlives the run that started it: a later run refuses a second
// launch in the same folder, leaves the running game's files alone, and its
// kill_game still ends the game; then the client launches again.
TEST_F(GameSecretsServe, KeyringALaterRunKnowsTheGameAnEarlierOneStarted) {
    auto index = minecraft_index();
    index.profile.game_args.clear();
    const std::string h = home.path().string();
    install(index, "runtimes/jre17/bin/java",
            fmt::format("#!/bin/sh\necho $$ > '{0}/game.pid'\n[ -e '{0}/quick' ] && exit 0\nexec sleep 300\n", h));
    const fs::path natives_file = data / "instances/mc/main/natives/in-use.so";
    {
        auto s = serve();
        ASSERT_TRUE(s->started());
        ASSERT_TRUE(round_trip(*s, 1, "auth_password_login", R"({"username":"u","password":"pw"})")
                        .starts_with(R"("ok":{"status":"confirmed")"));
        ASSERT_EQ(round_trip(*s, 2, "launch", R"({"clientId":"mc"})"), R"("ok":null)");
        s->close_input();
        EXPECT_EQ(s->exit_code(30s), 0);
    }
    const pid_t game = read_pid(home / "game.pid");
    ASSERT_GT(game, 0);
    orvalis::testing::write_file(natives_file, "loaded by the game");
    auto s = serve();
    ASSERT_TRUE(s->started());
    EXPECT_EQ(round_trip(*s, 3, "launch", R"({"clientId":"mc"})"),
              R"("error":"игра этого клиента уже запущена другим запуском лаунчера")");
    EXPECT_EQ(orvalis::testing::read_file_text(natives_file), "loaded by the game");
    EXPECT_FALSE(process_gone(game));
    EXPECT_EQ(round_trip(*s, 4, "kill_game", R"({"clientId":"mc"})"), R"("ok":null)");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!process_gone(game) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_gone(game));
    if (!process_gone(game)) ::kill(game, SIGKILL);
    // Nothing runs any more: the kill answers null and the launch goes ahead.
    EXPECT_EQ(round_trip(*s, 5, "kill_game", R"({"clientId":"mc"})"), R"("ok":null)");
    orvalis::testing::write_file(home / "quick", "");
    EXPECT_EQ(round_trip(*s, 6, "launch", R"({"clientId":"mc"})"), R"("ok":null)");
    EXPECT_TRUE(wait_for_event(R"("code":0,"state":"exited")"));
    s->close_input();
    EXPECT_EQ(s->exit_code(30s), 0);
}

// A run that was killed leaves its game running: a later run's sync, full
// check, removal, clean-up and launch preparation of that client refuse and
// touch nothing of its folder; once the game is gone the removal goes ahead.
TEST_F(GameSecretsServe, KeyringALaterRunWritesAndRemovesNothingUnderTheGameOfAKilledRun) {
    auto index = minecraft_index();
    index.profile.game_args.clear();
    install(index, "runtimes/jre17/bin/java",
            fmt::format("#!/bin/sh\necho $$ > '{}/game.pid'\nexec sleep 300\n", home.path().string()));
    {
        auto s = serve();
        ASSERT_TRUE(s->started());
        ASSERT_TRUE(round_trip(*s, 1, "auth_password_login", R"({"username":"u","password":"pw"})")
                        .starts_with(R"("ok":{"status":"confirmed")"));
        ASSERT_EQ(round_trip(*s, 2, "launch", R"({"clientId":"mc"})"), R"("ok":null)");
        ASSERT_GT(read_pid(home / "game.pid"), 0);
        ASSERT_EQ(::kill(s->pid(), SIGKILL), 0);
        EXPECT_EQ(s->exit_code(30s), 128 + SIGKILL);
    }
    const pid_t game = read_pid(home / "game.pid");
    ASSERT_GT(game, 0);
    const fs::path natives_file = data / "instances/mc/main/natives/in-use.so";
    const fs::path world = data / "instances/mc/main/saves/world/level.dat";
    orvalis::testing::write_file(natives_file, "loaded by the game");
    orvalis::testing::write_file(world, "the world");
    orvalis::testing::write_file(data / "guard/guard.jar", "guard");
    const std::string manifest = orvalis::testing::read_file_text(data / "instances/mc/manifest.json");
    struct Row {
        std::string command;
        std::string args;
        std::string reply;
    };
    const std::string refused = R"("error":"игра этого клиента запущена — синхронизация после выхода")";
    const Row rows[] = {
        {"sync_and_verify", R"({"clientId":"mc"})", refused},
        {"verify_files_full", R"({"clientId":"mc"})", refused},
        {"delete_instance", R"({"clientId":"mc"})", refused},
        {"cleanup_stale_files", R"({"keep":[]})", refused},
        {"prepare_launch", R"({"clientId":"mc"})", R"("error":"игра этого клиента уже запущена")"},
    };
    auto s = serve();
    ASSERT_TRUE(s->started());
    int id = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(round_trip(*s, ++id, row.command, row.args), row.reply);
        EXPECT_EQ(orvalis::testing::read_file_text(natives_file), "loaded by the game");
        EXPECT_EQ(orvalis::testing::read_file_text(world), "the world");
        EXPECT_EQ(orvalis::testing::read_file_text(data / "instances/mc/manifest.json"), manifest);
        EXPECT_TRUE(fs::exists(data / "guard/guard.jar"));
        EXPECT_FALSE(process_gone(game));
    }
    EXPECT_EQ(round_trip(*s, ++id, "kill_game", R"({"clientId":"mc"})"), R"("ok":null)");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!process_gone(game) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(process_gone(game));
    EXPECT_EQ(round_trip(*s, ++id, "delete_instance", R"({"clientId":"mc"})"), R"("ok":null)");
    EXPECT_FALSE(fs::exists(data / "instances/mc"));
    s->close_input();
    EXPECT_EQ(s->exit_code(30s), 0);
}

}  // namespace game_secrets_serve
