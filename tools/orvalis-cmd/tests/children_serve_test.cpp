// What the children of one `orvalis-cmd --serve` process get from it, and the
// client-id refusal every command shares: the demo client served by a
// loopback community-server, a stand-in `xdg-open` on PATH.

#include "demo_serve.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using orvalis::test::wait_until;

// Each descriptor of the process and what it names.
std::map<std::string, std::string> descriptor_table(pid_t pid) {
    // A process that has already gone gives an end iterator through `ec`, so the map comes back
    // empty instead of an exception being thrown.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
        // A descriptor closed between the listing and this read stays in the map with an empty
        // target.
        std::error_code gone;
        out[e.path().filename().string()] = fs::read_symlink(e.path(), gone).string();
    }
    return out;
}

// Puts a fake `xdg-open` in a folder of its own and kills whatever it started at the end. A test
// calls start_with first, then watches the server and its children through /proc.
class ChildrenServe : public orvalis::test::DemoServe {
protected:
    void SetUp() override {
        DemoServe::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked for
        // here.
        if (IsSkipped()) return;
        // The stand-in handler notes its pid, then waits to be looked at.
        fs::create_directories(bin);
        // The pid is written to a temporary name and renamed, so a test that sees opener.pid never
        // reads it half written. `exec` keeps the shell's pid, which makes the noted number that
        // of `sleep`.
        orvalis::testing::write_file(bin / "xdg-open",
                                     fmt::format("#!/bin/sh\necho $$ > '{0}/opener.tmp'\n"
                                                 "mv '{0}/opener.tmp' '{0}/opener.pid'\nexec sleep 60\n",
                                                 tmp.path().string()));
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    void TearDown() override {
        for (pid_t pid : opened) ::kill(pid, SIGKILL);
    }
    // The server with these fault knobs, the stand-in handler first on PATH.
    void start_with(std::string_view fault_knobs = "{}") {
        faults(fault_knobs);
        start(bin);
    }
    // The event text stays in the file once written, so this shows that the sync began, not that
    // it still runs; holds_socket covers the second half.
    bool sync_in_flight() const {
        const auto text = orvalis::testing::read_file_text(events);
        return text.find(R"("launcher://progress")") != std::string::npos;
    }
    bool holds_socket(pid_t pid) const {
        for (const auto& [fd, target] : descriptor_table(pid))
            if (target.starts_with("socket:")) return true;
        return false;
    }

    fs::path bin = tmp / "bin";
    // Filled as soon as a pid is read, so a later failed assertion still leaves the process to
    // TearDown.
    std::vector<pid_t> opened;
};

TEST_F(ChildrenServe, TheOpenerSeesOnlyItsThreeStreamsWhileRequestsAreInFlight) {
    // The client jar trickles in, so the sync holds its connection and files
    // while the opener starts.
    start_with(R"({"/dl/versions/demo-1.0/demo-1.0.jar": {"trickle": {"bytes": 16, "intervalMs": 100}}})");
    ASSERT_TRUE(serve->send(R"({"id":"sync","command":"sync_and_verify","args":{"clientId":"demo"}})"));
    ASSERT_TRUE(wait_until([&] { return sync_in_flight() && holds_socket(serve->pid()); }, 60s));

    struct Case {
        std::string command;
        std::string args;
    };
    const fs::path pid_file = tmp / "opener.pid";
    int n = 0;
    for (const Case& c :
         {Case{"open_external", R"({"url":"https://example.invalid/a b"})"}, Case{"open_game_dir", "{}"}}) {
        SCOPED_TRACE(c.command);
        // Without this the second case would find the first opener's pid and inspect the wrong
        // process.
        fs::remove(pid_file);
        ASSERT_TRUE(serve->send(fmt::format(R"({{"id":"{}","command":"{}","args":{}}})", ++n, c.command, c.args)));
        ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file); }, 30s));
        const pid_t pid = static_cast<pid_t>(std::stol(orvalis::testing::read_file_text(pid_file)));
        opened.push_back(pid);
        // Once the stand-in has become `sleep`, its table is what it was given.
        std::map<std::string, std::string> table;
        // A leaked descriptor would keep the count above three until the timeout, and the table is
        // then printed.
        const bool settled = wait_until(
            [&] {
                table = descriptor_table(pid);
                return table.size() == 3;
            },
            20s);
        EXPECT_TRUE(settled) << ::testing::PrintToString(table);
        // The count alone would accept a socket standing in for one of the streams, so the targets
        // are compared too.
        EXPECT_EQ(table,
                  (std::map<std::string, std::string>{{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));
        // If the sync had already finished, there would have been no connection to leak and the
        // check above would prove little.
        EXPECT_TRUE(holds_socket(serve->pid())) << "the sync was no longer in flight";
    }
    auto r = replies(3);
    EXPECT_EQ(r["1"], R"({"id":"1","ok":null})");
    EXPECT_EQ(r["2"], R"({"id":"2","ok":null})");
    EXPECT_TRUE(r["sync"].starts_with(R"({"id":"sync","ok":{)")) << r["sync"];
}

TEST_F(ChildrenServe, EveryCommandRefusesABadClientIdWithTheSameText) {
    start_with();
    struct Case {
        std::string id;
        std::string text;
    };
    const std::vector<std::string> commands = {"launch", "prepare_launch", "collect_support", "sync_and_verify"};
    int n = 0;
    // The expected text shows the id in its JSON form, with quote and backslash escaped.
    for (const Case& c : {Case{"a.b", R"(недопустимый id клиента: "a.b" (разрешены A-Za-z0-9_-))"},
                          Case{"a\"b\\c", R"(недопустимый id клиента: "a\"b\\c" (разрешены A-Za-z0-9_-))"},
                          Case{"", R"(недопустимый id клиента: "" (разрешены A-Za-z0-9_-))"}}) {
        // Carries its own quotes and escapes, so the request below inserts it bare after
        // "clientId":.
        const std::string id_json = orvalis::json::write_compact(orvalis::json::Value(c.id));
        std::map<std::string, std::string> texts;
        for (const auto& command : commands) {
            // Starts with a comma because it follows the id: the third request has the args
            // {"clientId":"a.b","console":[],"stamp":"s"}.
            const std::string extra = command == "collect_support" ? R"(,"console":[],"stamp":"s")" : "";
            ASSERT_TRUE(serve->send(fmt::format(R"({{"id":"{}","command":"{}","args":{{"clientId":{}{}}}}})", ++n,
                                                command, id_json, extra)));
            // One reply is read before the next request goes out, so it belongs to this command
            // without a look at its id.
            auto line = serve->line(60s);
            ASSERT_TRUE(line.has_value()) << command;
            auto v = orvalis::json::parse(*line);
            ASSERT_TRUE(v && v->string_at("error")) << *line;
            texts[command] = *v->string_at("error");
        }
        for (const auto& command : commands) EXPECT_EQ(texts[command], c.text) << command << " for " << id_json;
    }
    // A refused id must not have created an instance folder on the way.
    EXPECT_FALSE(fs::exists(data / "instances"));
}

}  // namespace
