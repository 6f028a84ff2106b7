// orvalis-cmd --serve as a real process: requests on its stdin, replies read
// from its stdout as they come, against a loopback community-server.

#include "event_file.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "serve_process.hpp"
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

// One orvalis-cmd --serve child with the plain headless environment.
class Serve : public orvalis::test::ServeProcess {
public:
    Serve(const fs::path& data, const std::string& base_url, std::vector<std::string> extra = {})
        : ServeProcess(ORVALIS_BINARY_DIR "/bin/orvalis-cmd", extra, orvalis::test::serve_env(data, base_url)) {}
};

std::string id_of(const std::string& reply) { return orvalis::test::reply_id(reply); }

// Gives each test a temporary directory of its own. home must stay declared before data, which is
// initialised from it.
class ServeTest : public ::testing::Test {
protected:
    orvalis::testing::TempDir home;
    fs::path data = home / "data";
};

// Sends seven requests before reading anything, so the replies also show that these short commands
// are answered in the order sent. Ids of different JSON kinds, an object and null among them, come
// back unchanged.
TEST_F(ServeTest, AnswersEachLineWithItsIdShortOnesInOrder) {
    Serve s(data, "http://127.0.0.1:9");
    ASSERT_TRUE(s.started());
    s.send(R"({"id":1,"command":"app_version"})");
    s.send(R"({"id":"two","command":"smoke_ping","args":{"payload":"p"}})");
    // This pin is what the last request, get_pinned, reads back: state carries over from one line
    // to the next.
    s.send(R"({"id":{"n":[3]},"command":"toggle_pinned","args":{"clientId":"c"}})");
    s.send(R"({"id":4,"command":"sync"})");
    // The same missing clientId is reported in two ways: a bytes payload gets its own message,
    // while an args array counts as lacking the key.
    s.send(R"({"id":5,"command":"kill_game","argsBytes":"AAEC"})");
    s.send(R"({"id":6,"command":"kill_game","args":[1]})");
    s.send(R"({"id":null,"command":"get_pinned"})");
    EXPECT_EQ(s.line(), R"({"id":1,"ok":"0.3.1"})");
    EXPECT_EQ(s.line(), R"({"id":"two","ok":{"echo":"p","coreVersion":"0.3.1","headless":"0.3.1"}})");
    EXPECT_EQ(s.line(), R"({"id":{"n":[3]},"ok":["c"]})");
    EXPECT_EQ(s.line(), R"({"id":4,"error":"Command sync not found"})");
    EXPECT_EQ(
        s.line(),
        R"({"id":5,"error":"invalid args `clientId` for command `kill_game`: command kill_game expected a value for key clientId but the IPC call used a bytes payload"})");
    EXPECT_EQ(
        s.line(),
        R"({"id":6,"error":"invalid args `clientId` for command `kill_game`: command kill_game missing required key clientId"})");
    EXPECT_EQ(s.line(), R"({"id":null,"ok":["c"]})");
    s.close_input();
    EXPECT_EQ(s.exit_code(), 0);
}

TEST_F(ServeTest, LinesThatAreNoRequestAnswerWithANullId) {
    Serve s(data, "http://127.0.0.1:9");
    ASSERT_TRUE(s.started());
    // Nine malformed lines, the empty one included. Some carry a readable id of 1, yet the reply's
    // id is null for them too. A line added here must also raise the count in the loop below.
    for (std::string_view bad :
         {"", "not json", "[1]", R"({"command":"app_version"})", R"({"id":1})", R"({"id":1,"command":5})",
          R"({"id":1,"command":"app_version","args":{},"argsBytes":""})",
          R"({"id":1,"command":"app_version","argsBytes":"%%"})", R"({"id":1,"command":"app_version","argsBytes":7})"})
        s.send(bad);
    s.send(R"({"id":2,"command":"app_version"})");
    for (int i = 0; i < 9; ++i) {
        auto l = s.line();
        ASSERT_TRUE(l.has_value());
        EXPECT_TRUE(l->starts_with(R"({"id":null,"error":"invalid request line: )")) << *l;
    }
    // The valid request sent last is still answered, so bad lines neither end the process nor cost
    // an extra reply.
    EXPECT_EQ(s.line(), R"({"id":2,"ok":"0.3.1"})");
}

TEST_F(ServeTest, AppExitAnswersNullAndEnds) {
    Serve s(data, "http://127.0.0.1:9");
    ASSERT_TRUE(s.started());
    s.send(R"({"id":1,"command":"app_exit"})");
    // Already in the pipe or on its way when the exit is handled; it must get no reply.
    s.send(R"({"id":2,"command":"app_version"})");
    EXPECT_EQ(s.line(), R"({"id":1,"ok":null})");
    EXPECT_EQ(s.exit_code(), 0);
    // The read end outlives the child, so output left in the pipe could still be read after the
    // reaping. With none there, end of file returns at once instead of using up the second.
    EXPECT_EQ(s.line(1000ms), std::nullopt);  // nothing after the exit
}

TEST_F(ServeTest, RestartAppEndsWithoutAReply) {
    Serve s(data, "http://127.0.0.1:9");
    ASSERT_TRUE(s.started());
    s.send(R"({"id":1,"command":"restart_app"})");
    EXPECT_EQ(s.exit_code(), 0);
    EXPECT_EQ(s.line(1000ms), std::nullopt);
}

// Adds a server root holding one config document. The tests start the server themselves, because
// the scenario file has to be in that root first.
class ServeAgainstServer : public ServeTest {
protected:
    void SetUp() override {
        orvalis::testing::write_file(root / "api/v1/config.json", R"({"minLauncherVersion":"0.1.0"})");
    }
    orvalis::testing::TempDir root;
};

TEST_F(ServeAgainstServer, TasksWaitingOnTheNetworkHoldUpNothing) {
    // The delay is meant for 24 requests only, as many as the loop below sends, so a 25th
    // get_config is answered without it.
    orvalis::testing::write_scenario(root.path(), R"({"faults":{"/api/v1/config":{"delayMs":2500,"times":24}}})");
    orvalis::testing::CommunityServer server(root.path());
    ASSERT_TRUE(server.running()) << server.error();
    Serve s(data, server.base_url());
    ASSERT_TRUE(s.started());

    for (int i = 0; i < 24; ++i) s.send(R"({"id":)" + std::to_string(i) + R"(,"command":"get_config"})");
    // All 24 are in the server's hands before the next two are sent.
    auto deadline = Clock::now() + 10s;
    while (server.count("/api/v1/config") < 24 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // If fewer had arrived, the "late" request could take one of the delayed turns and the timing
    // below would mean nothing.
    ASSERT_EQ(server.count("/api/v1/config"), 24u);

    auto asked = Clock::now();
    s.send(R"({"id":"v","command":"app_version"})");
    s.send(R"({"id":"late","command":"get_config"})");
    EXPECT_EQ(s.line(1000ms), R"({"id":"v","ok":"0.3.1"})");
    EXPECT_LT(Clock::now() - asked, 1000ms);
    // The limit is below the 2500 ms delay, so a reply in time shows that "late" did not queue
    // behind the waiting requests.
    auto late = s.line(1500ms);
    EXPECT_EQ(late, R"({"id":"late","ok":{"minLauncherVersion":"0.1.0"}})");
    EXPECT_LT(Clock::now() - asked, 1500ms);

    // Each of the 24 is answered 2.5 s after it reached the server, all of
    // them by then: one after the other would take a minute.
    std::set<std::string> ids;
    for (int i = 0; i < 24; ++i) {
        // The 24 reads share one deadline, 5 s after asked, rather than getting 5 s each. Once it
        // has passed, a read still gets 1 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(asked + 5s - Clock::now());
        auto l = s.line(std::max(left, 1ms));
        ASSERT_TRUE(l.has_value()) << "only " << ids.size() << " of 24 within 5 s of the last one's arrival";
        EXPECT_TRUE(l->ends_with(R"(,"ok":{"minLauncherVersion":"0.1.0"}})")) << *l;
        ids.insert(id_of(*l));
    }
    // Replies may come in any order, so ids are gathered in a set; 24 distinct ones mean no
    // request was answered twice in place of another.
    EXPECT_EQ(ids.size(), 24u);
    s.close_input();
    EXPECT_EQ(s.exit_code(), 0);
}

TEST_F(ServeAgainstServer, EndOfInputWaitsForTheRepliesStillOwed) {
    // With no "times" given, both requests are to be held for a second, so the input closes while
    // their replies are still owed.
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
    // The ids are compared as compact JSON text, so the number 1 appears as 1, without quotes of
    // its own.
    EXPECT_EQ(ids, (std::set<std::string>{"1", "2"}));
    EXPECT_EQ(s.exit_code(), 0);
}

// Eight threads emit 200 events each through one EventFile, and the file is then read back line by
// line. Two lines run together would fail to parse, and a lost one would lower the count.
TEST(EventFile, LinesFromManyThreadsStayWhole) {
    orvalis::testing::TempDir dir;
    fs::path file = dir / "events.jsonl";
    {
        // Must be declared before senders: the threads hold a reference to it, and at the end of
        // the block the jthreads are joined first, then events is destroyed.
        orvalis::tools::EventFile events(std::fopen(file.c_str(), "ae"));
        std::vector<std::jthread> senders;
        for (int t = 0; t < 8; ++t)
            senders.emplace_back([&events, t] {
                // The payload number names its sender: thread 3 at step 7 writes 3007. As i stays
                // below 1000, no two threads share a number, which gives 8 * 200 = 1600 distinct
                // payloads.
                for (int i = 0; i < 200; ++i)
                    events.emit("launcher://state",
                                orvalis::json::Value(orvalis::json::Map{{"n", orvalis::json::Value(t * 1000 + i)}}));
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
