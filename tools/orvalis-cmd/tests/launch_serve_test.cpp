// The launch command through one `orvalis-cmd --serve` process: a hand-laid
// installation whose Java program is a small script, an account signed in
// against a loopback community server, and the session kept in a real
// keyring (these tests run under scripts/test-keyring).

#include "index/model.hpp"
#include "index/writer.hpp"
#include "json/reader.hpp"
#include "serve_process.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

constexpr std::string_view kConfig =
    R"({"minLauncherVersion":"0.3.0","deepLinkScheme":"orvalis","authLoginUrl":"{{base}}/login",)"
    R"("regions":[],"guard":{"path":"agents/guard.jar","sha256":"0000000000000000000000000000000000000000000000000000000000000000"},)"
    R"("authlibInjector":null,"hytaleSessionUrl":null})";

orvalis::core::ClientIndex script_game_index() {
    orvalis::core::ClientIndex index;
    index.format_version = 1;
    index.client_id = "mc";
    index.profile.name = "Test";
    index.profile.runtime = "jre17";
    index.profile.jvm.memory = {256, 128, 512};
    orvalis::core::VersionBlock v;
    v.id = "t1";
    v.java_major = 17;
    v.main_class = "TestGame";
    v.client_jar.path = "versions/t1/t1.jar";
    v.asset_index.id = "t1";
    index.version = v;
    return index;
}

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

class LaunchServe : public ::testing::Test {
protected:
    void SetUp() override {
        const char* flag = std::getenv("ORVALIS_KEYRING_TEST");
        if (flag == nullptr || std::string(flag) != "1") GTEST_SKIP() << "runs only under scripts/test-keyring";
        orvalis::testing::write_file(root / "api/v1/config.json", kConfig);
        orvalis::testing::write_scenario(
            root.path(), R"({"accounts":[{"username":"u","password":"pw","user":{"userId":"id","username":"u","uuid":"uu"}}]})");
        server = std::make_unique<CommunityServer>(root.path());
        ASSERT_TRUE(server->running()) << server->error();

        orvalis::testing::write_file(data / "instances/mc/manifest.json",
                                     orvalis::core::manifest_json_bytes(script_game_index()));
        // The "JVM": notes its pid and what its standard input is, then sleeps.
        const fs::path java = data / "runtimes/jre17/bin/java";
        orvalis::testing::write_file(java, fmt::format("#!/bin/sh\necho $$ > '{0}/game.pid'\n"
                                                       "readlink /proc/self/fd/0 > '{0}/game.stdin'\nexec sleep 60\n",
                                                       home.path().string()));
        fs::permissions(java, fs::perms::owner_all);
    }
    void TearDown() override {
        if (game_pid > 0) ::kill(game_pid, SIGKILL);
    }

    std::unique_ptr<ServeProcess> serve() {
        auto env = serve_env(data, server->base_url());
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
            if (const char* v = std::getenv(name)) env[name] = v;
        return std::make_unique<ServeProcess>(ORVALIS_BINARY_DIR "/bin/orvalis-cmd",
                                              std::vector<std::string>{"--events", events.string()}, env);
    }
    static std::string round_trip(ServeProcess& s, int id, std::string_view command, std::string_view args) {
        s.send(fmt::format(R"({{"id":{},"command":"{}","args":{}}})", id, command, args));
        return s.line(60s).value_or("<no reply>");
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

    TempDir root;
    TempDir home;
    fs::path data = home / "data";
    fs::path events = home / "events.jsonl";
    std::unique_ptr<CommunityServer> server;
    pid_t game_pid = -1;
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

}  // namespace
