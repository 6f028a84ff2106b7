// orvalis-cmd --serve as a real process: requests on its stdin, replies read
// from its stdout as they come, against a loopback community-server.

#include "event_file.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One orvalis-cmd --serve child. Stopped by its pid when the test ends.
class Serve {
public:
    Serve(const fs::path& data, const std::string& base_url, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv_s{ORVALIS_BINARY_DIR "/bin/orvalis-cmd"};
        argv_s.insert(argv_s.end(), extra.begin(), extra.end());
        argv_s.push_back("--serve");
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_s{"TARVEX_DATA_DIR=" + data.string(), "TARVEX_BASE_URL=" + base_url,
                                       "HOME=" + data.string(), "LANG=C", "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);

        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (rc != 0) pid_ = -1;
    }
    ~Serve() {
        close_input();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    void send(std::string_view line) {
        std::string text(line);
        text += '\n';
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // The next reply line, or none when none came within `limit`.
    std::optional<std::string> line(std::chrono::milliseconds limit = 20000ms) {
        auto deadline = Clock::now() + limit;
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The exit code, once the process has ended (within `limit`), else none.
    std::optional<int> exit_code(std::chrono::milliseconds limit = 20000ms) {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buf_;
};

std::string id_of(const std::string& reply) {
    auto v = orvalis::json::parse(reply);
    if (!v || !v->is_object() || v->get("id") == nullptr) return "<bad reply " + reply + ">";
    return orvalis::json::write_compact(*v->get("id"));
}

class ServeTest : public ::testing::Test {
protected:
    orvalis::testing::TempDir home;
    fs::path data = home / "data";
};

TEST_F(ServeTest, AnswersEachLineWithItsIdShortOnesInOrder) {
    Serve s(data, "http://127.0.0.1:9");
    ASSERT_TRUE(s.started());
    s.send(R"({"id":1,"command":"app_version"})");
    s.send(R"({"id":"two","command":"smoke_ping","args":{"payload":"p"}})");
    s.send(R"({"id":{"n":[3]},"command":"toggle_pinned","args":{"clientId":"c"}})");
    s.send(R"({"id":4,"command":"sync"})");
    s.send(R"({"id":5,"command":"kill_game","argsBytes":"AAEC"})");
    s.send(R"({"id":6,"command":"kill_game","args":[1]})");
    s.send(R"({"id":null,"command":"get_pinned"})");
    EXPECT_EQ(s.line(), R"({"id":1,"ok":"0.3.1"})");
    EXPECT_EQ(s.line(), R"({"id":"two","ok":{"echo":"p","coreVersion":"0.3.1","headless":"0.3.1"}})");
    EXPECT_EQ(s.line(), R"({"id":{"n":[3]},"ok":["c"]})");
    EXPECT_EQ(s.line(), R"({"id":4,"error":"Command sync not found"})");
    EXPECT_EQ(s.line(), R"({"id":5,"error":"invalid args `clientId` for command `kill_game`: command kill_game expected a value for key clientId but the IPC call used a bytes payload"})");
    EXPECT_EQ(s.line(), R"({"id":6,"error":"invalid args `clientId` for command `kill_game`: command kill_game missing required key clientId"})");
    EXPECT_EQ(s.line(), R"({"id":null,"ok":["c"]})");
    s.close_input();
    EXPECT_EQ(s.exit_code(), 0);
}

TEST_F(ServeTest, LinesThatAreNoRequestAnswerWithANullId) {
    Serve s(data, "http://127.0.0.1:9");
    ASSERT_TRUE(s.started());
    for (std::string_view bad :
         {"", "not json", "[1]", R"({"command":"app_version"})", R"({"id":1})", R"({"id":1,"command":5})",
          R"({"id":1,"command":"app_version","args":{},"argsBytes":""})", R"({"id":1,"command":"app_version","argsBytes":"%%"})",
          R"({"id":1,"command":"app_version","argsBytes":7})"})
        s.send(bad);
    s.send(R"({"id":2,"command":"app_version"})");
    for (int i = 0; i < 9; ++i) {
        auto l = s.line();
        ASSERT_TRUE(l.has_value());
        EXPECT_TRUE(l->starts_with(R"({"id":null,"error":"invalid request line: )")) << *l;
    }
    EXPECT_EQ(s.line(), R"({"id":2,"ok":"0.3.1"})");
}

TEST_F(ServeTest, AppExitAnswersNullAndEnds) {
    Serve s(data, "http://127.0.0.1:9");
    ASSERT_TRUE(s.started());
    s.send(R"({"id":1,"command":"app_exit"})");
    s.send(R"({"id":2,"command":"app_version"})");
    EXPECT_EQ(s.line(), R"({"id":1,"ok":null})");
    EXPECT_EQ(s.exit_code(), 0);
    EXPECT_EQ(s.line(1000ms), std::nullopt);  // nothing after the exit
}

TEST_F(ServeTest, RestartAppEndsWithoutAReply) {
    Serve s(data, "http://127.0.0.1:9");
    ASSERT_TRUE(s.started());
    s.send(R"({"id":1,"command":"restart_app"})");
    EXPECT_EQ(s.exit_code(), 0);
    EXPECT_EQ(s.line(1000ms), std::nullopt);
}

class ServeAgainstServer : public ServeTest {
protected:
    void SetUp() override {
        orvalis::testing::write_file(root / "api/v1/config.json", R"({"minLauncherVersion":"0.1.0"})");
    }
    orvalis::testing::TempDir root;
};

TEST_F(ServeAgainstServer, TasksWaitingOnTheNetworkHoldUpNothing) {
    orvalis::testing::write_scenario(root.path(), R"({"faults":{"/api/v1/config":{"delayMs":2500,"times":24}}})");
    orvalis::testing::CommunityServer server(root.path());
    ASSERT_TRUE(server.running()) << server.error();
    Serve s(data, server.base_url());
    ASSERT_TRUE(s.started());

    auto start = Clock::now();
    for (int i = 0; i < 24; ++i) s.send(R"({"id":)" + std::to_string(i) + R"(,"command":"get_config"})");
    // All 24 are in the server's hands before the next two are sent.
    auto deadline = Clock::now() + 10s;
    while (server.count("/api/v1/config") < 24 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.count("/api/v1/config"), 24u);

    auto asked = Clock::now();
    s.send(R"({"id":"v","command":"app_version"})");
    s.send(R"({"id":"late","command":"get_config"})");
    EXPECT_EQ(s.line(1000ms), R"({"id":"v","ok":"0.3.1"})");
    EXPECT_LT(Clock::now() - asked, 1000ms);
    auto late = s.line(1500ms);
    EXPECT_EQ(late, R"({"id":"late","ok":{"minLauncherVersion":"0.1.0"}})");
    EXPECT_LT(Clock::now() - asked, 1500ms);

    std::set<std::string> ids;
    for (int i = 0; i < 24; ++i) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + 5s - Clock::now());
        auto l = s.line(std::max(left, 1ms));
        ASSERT_TRUE(l.has_value()) << "only " << ids.size() << " of 24 within 5 s";
        EXPECT_TRUE(l->ends_with(R"(,"ok":{"minLauncherVersion":"0.1.0"}})")) << *l;
        ids.insert(id_of(*l));
    }
    EXPECT_EQ(ids.size(), 24u);
    s.close_input();
    EXPECT_EQ(s.exit_code(), 0);
}

TEST_F(ServeAgainstServer, EndOfInputWaitsForTheRepliesStillOwed) {
    orvalis::testing::write_scenario(root.path(), R"({"faults":{"/api/v1/config":{"delayMs":1000}}})");
    orvalis::testing::CommunityServer server(root.path());
    ASSERT_TRUE(server.running()) << server.error();
    Serve s(data, server.base_url());
    ASSERT_TRUE(s.started());
    s.send(R"({"id":1,"command":"get_config"})");
    s.send(R"({"id":2,"command":"get_config"})");
    s.close_input();
    std::set<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        auto l = s.line();
        ASSERT_TRUE(l.has_value());
        ids.insert(id_of(*l));
    }
    EXPECT_EQ(ids, (std::set<std::string>{"1", "2"}));
    EXPECT_EQ(s.exit_code(), 0);
}

TEST(EventFile, LinesFromManyThreadsStayWhole) {
    orvalis::testing::TempDir dir;
    fs::path file = dir / "events.jsonl";
    {
        orvalis::tools::EventFile events(std::fopen(file.c_str(), "ae"));
        std::vector<std::jthread> senders;
        for (int t = 0; t < 8; ++t)
            senders.emplace_back([&events, t] {
                for (int i = 0; i < 200; ++i)
                    events.emit("launcher://state",
                                orvalis::json::Value(orvalis::json::Object{{"n", orvalis::json::Value(t * 1000 + i)}}));
            });
    }
    std::ifstream in(file);
    std::string l;
    std::set<std::string> seen;
    while (std::getline(in, l)) {
        auto v = orvalis::json::parse(l);
        ASSERT_TRUE(v.has_value()) << l;
        EXPECT_EQ(v->string_at("event"), "launcher://state");
        seen.insert(orvalis::json::write_compact(*v->get("payload")));
    }
    EXPECT_EQ(seen.size(), 1600u);
}

}  // namespace
