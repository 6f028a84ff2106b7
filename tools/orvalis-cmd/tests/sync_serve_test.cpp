// The sync commands through orvalis-cmd --serve, against the demo client that
// the build makes (<build>/demo), served by a loopback community-server that
// signs its documents with the development key.

#include "demo_serve.hpp"
#include "fsutil/fsutil.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

#include "testing/temp_dir.hpp"
#include "testing/time_scale.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    return fs::exists(p) ? orvalis::testing::read_file_text(p) : std::string("<missing>");
}

// (event, payload) of every line of the event file.
std::vector<std::pair<std::string, std::string>> events_in(const fs::path& file) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(read(file));
    for (std::string line; std::getline(lines, line);) {
        auto v = orvalis::json::parse(line);
        if (!v || !v->get("event") || !v->get("payload")) continue;
        out.emplace_back(v->get("event")->as_string(), orvalis::json::write_compact(*v->get("payload")));
    }
    return out;
}

// The states of one client, with "progress" once per run of progress events.
std::vector<std::string> states_of(const fs::path& file, std::string_view client) {
    std::vector<std::string> out;
    const std::string id = fmt::format(R"("clientId":"{}")", client);
    for (const auto& [event, payload] : events_in(file)) {
        if (payload.find(id) == std::string::npos) continue;
        if (event == "launcher://progress") {
            if (out.empty() || out.back() != "progress") out.push_back("progress");
            continue;
        }
        auto v = orvalis::json::parse(payload);
        out.push_back(v && v->get("state") ? v->get("state")->as_string() : payload);
    }
    return out;
}

bool has_part_file(const fs::path& dir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->path().string().ends_with(".part")) return true;
    return false;
}

class SyncServe : public orvalis::test::DemoServe {
protected:
    // A second client with the demo client's files.
    void add_client(std::string_view id) {
        std::string index = read(root / "dl/clients/demo/index.json");
        const std::string from = R"("clientId": "demo")";
        index.replace(index.find(from), from.size(), fmt::format(R"("clientId": "{}")", id));
        orvalis::testing::write_file(root / "dl/clients" / id / "index.json", index);
        fs::copy(root / "dl/clients/demo/main", root / "dl/clients" / id / "main", fs::copy_options::recursive);
    }
    void send(std::string_view id, std::string_view command, std::string_view client) {
        serve->send(fmt::format(R"({{"id":"{}","command":"{}","args":{{"clientId":"{}"}}}})", id, command, client));
    }
    bool wait_for_state(std::string_view client, std::string_view state) {
        return orvalis::test::wait_until(
            [&] {
                auto s = states_of(events, client);
                return std::find(s.begin(), s.end(), state) != s.end();
            },
            30s);
    }
    bool wait_for_progress(std::string_view client) { return wait_for_state(client, "progress"); }
};

TEST_F(SyncServe, TheDemoClientSyncsAndItsRuntimeStartsTheGame) {
    start();
    send("1", "sync_and_verify", "demo");
    auto r = replies(1);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_TRUE(r["1"].starts_with(R"({"id":"1","ok":{"formatVersion":1,"clientId":"demo",)")) << r["1"];
    EXPECT_EQ(states_of(events, "demo"), (std::vector<std::string>{"syncing", "runtime", "progress", "ready"}));
    const std::string manifest = read(data / "instances/demo/manifest.json");
    auto parsed = orvalis::json::parse(manifest);
    ASSERT_TRUE(parsed);

    // The installed runtime runs the synced game with its library and agent.
    const fs::path java = data / "runtimes/java-17/bin/java";
    ASSERT_TRUE(fs::exists(java));
    const std::string cp = (data / "libraries/org/orvalis/demo-lib/1.0/demo-lib-1.0.jar").string() + ":" +
                           (data / "versions/demo-1.0/demo-1.0.jar").string();
    const std::string out_file = (tmp / "game.out").string();
    const std::string command = fmt::format(
        "'{}' -Dsun.stdout.encoding=UTF-8 -Dsun.stderr.encoding=UTF-8 -Dstdout.encoding=UTF-8 -javaagent:'{}' -cp '{}' "
        "demo.Main --username demo > '{}' 2>&1",
        java.string(), (data / "agents/authlib-injector.jar").string(), cp, out_file);
    ASSERT_EQ(std::system(command.c_str()), 0) << read(out_file);
    const std::string game_out = read(out_file);
    EXPECT_NE(game_out.find("agent loaded: "), std::string::npos) << game_out;
    EXPECT_NE(game_out.find("демо-клиент запущен"), std::string::npos) << game_out;
    EXPECT_NE(game_out.find("args: --username demo"), std::string::npos) << game_out;

    // Again: nothing to fetch, no runtime step, no progress; the full check agrees.
    send("2", "sync_and_verify", "demo");
    r = replies(1);
    send("3", "verify_files_full", "demo");
    auto v = replies(1);
    r.merge(v);
    EXPECT_TRUE(r["2"].starts_with(R"({"id":"2","ok":{)")) << r["2"];
    EXPECT_EQ(r["3"], R"({"id":"3","ok":{"checked":10,"repaired":0}})");
    EXPECT_EQ(states_of(events, "demo"), (std::vector<std::string>{"syncing", "runtime", "progress", "ready", "syncing",
                                                                   "ready", "syncing", "ready"}));
}

// The demo's "harbor" ships two optional mods: the sync installs the one on
// by default and not the other, and the feature list shows both in their group.
TEST_F(SyncServe, TheHarborClientShipsOptionalModsOneOnByDefault) {
    start();
    send("1", "sync_and_verify", "harbor");
    auto r = replies(1);
    ASSERT_TRUE(r["1"].starts_with(R"({"id":"1","ok":{)")) << r["1"];
    const fs::path mods = data / "instances/harbor/main/mods";
    EXPECT_EQ(read(mods / "minimap.jar"), "demo mod: minimap");
    EXPECT_FALSE(fs::exists(mods / "shaders.jar"));
    send("2", "get_features", "harbor");
    r = replies(1);
    for (const char* part :
         {R"("name":"Моды")", R"("id":"minimap")", R"("name":"Миникарта")", R"("id":"shaders")", R"("name":"Шейдеры")"})
        EXPECT_NE(r["2"].find(part), std::string::npos) << part << " in " << r["2"];
}

TEST_F(SyncServe, ASyncBehindAnotherIsQueuedAndACancelWhileQueuedEndsIt) {
    add_client("second");
    add_client("third");
    // The demo client's jar arrives slowly, so the other syncs wait for the lock.
    faults(R"({"/dl/versions/demo-1.0/demo-1.0.jar": {"trickle": {"bytes": 32, "intervalMs": 100}}})");
    start();
    send("a", "sync_and_verify", "demo");
    ASSERT_TRUE(wait_for_state("demo", "syncing"));
    send("b", "sync_and_verify", "second");
    send("c", "sync_and_verify", "third");
    ASSERT_TRUE(wait_for_state("second", "queued"));
    ASSERT_TRUE(wait_for_state("third", "queued"));
    send("x", "cancel_sync", "third");
    auto r = replies(4);
    EXPECT_EQ(r["x"], R"({"id":"x","ok":null})");
    EXPECT_TRUE(r["a"].starts_with(R"({"id":"a","ok":{)")) << r["a"];
    EXPECT_TRUE(r["b"].starts_with(R"({"id":"b","ok":{)")) << r["b"];
    EXPECT_EQ(r["c"], R"({"id":"c","error":"отменено"})");
    // its own instance files still had to come
    EXPECT_EQ(states_of(events, "second"), (std::vector<std::string>{"queued", "syncing", "progress", "ready"}));
    EXPECT_EQ(states_of(events, "third"), (std::vector<std::string>{"queued", "error"}));
    // "second" started only after "demo" was ready.
    std::vector<std::string> order;
    for (const auto& [event, payload] : events_in(events))
        if (payload.find(R"("state":"ready")") != std::string::npos ||
            payload.find(R"("state":"syncing")") != std::string::npos)
            order.push_back(payload);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], R"({"clientId":"demo","state":"syncing"})");
    EXPECT_EQ(order[1], R"({"clientId":"demo","state":"ready"})");
    EXPECT_EQ(order[2], R"({"clientId":"second","state":"syncing"})");
}

TEST_F(SyncServe, ACancelDuringATrickledDownloadEndsTheSyncWithoutPartFiles) {
    faults(R"({"/dl/versions/demo-1.0/demo-1.0.jar": {"trickle": {"bytes": 16, "intervalMs": 100}}})");
    start();
    send("a", "sync_and_verify", "demo");
    ASSERT_TRUE(wait_for_progress("demo"));
    send("x", "cancel_sync", "demo");
    auto r = replies(2);
    EXPECT_EQ(r["x"], R"({"id":"x","ok":null})");
    EXPECT_EQ(r["a"], R"({"id":"a","error":"скачивание прервано"})");
    auto all = events_in(events);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().second, R"({"clientId":"demo","detail":"скачивание прервано","state":"error"})");
    EXPECT_FALSE(has_part_file(data));
    EXPECT_FALSE(fs::exists(data / "instances/demo/manifest.json"));
}

// A document trickled a byte a second would hold the sync (and its lock)
// for most of an hour: a cancel ends it within a second, and the next sync
// of another client runs at once.
TEST_F(SyncServe, ACancelDuringATrickledIndexEndsTheSyncWithinASecond) {
    add_client("second");
    for (const char* path : {"/dl/clients/demo/index.json", "/dl/runtimes/index.json"}) {
        SCOPED_TRACE(path);
        faults(fmt::format(R"({{"{}": {{"trickle": {{"bytes": 1, "intervalMs": 1000}}}}}})", path));
        if (!serve) start();
        const std::size_t before = server->count(path);
        send("a", "sync_and_verify", "demo");
        ASSERT_TRUE(orvalis::test::wait_until([&] { return server->count(path) > before; }, 30s));
        const auto cancelled_at = std::chrono::steady_clock::now();
        send("x", "cancel_sync", "demo");
        auto r = replies(2);
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, orvalis::testing::scaled(1500ms));
        EXPECT_EQ(r["x"], R"({"id":"x","ok":null})");
        EXPECT_EQ(r["a"], R"({"id":"a","error":"скачивание прервано"})");
        faults("{}");
        send("b", "sync_and_verify", "second");
        auto next = replies(1);
        EXPECT_TRUE(next["b"].starts_with(R"({"id":"b","ok":{)")) << next["b"];
    }
}

// Bytes the serve process has read so far (rchar of /proc/<pid>/io).
std::uint64_t bytes_read(pid_t pid) {
    std::istringstream io(read(fs::path("/proc") / std::to_string(pid) / "io"));
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        io >> value;
        if (key == "rchar:") return value;
    }
    return 0;
}

// A listed file of its listed length but other bytes (a sparse file of
// 32 GiB) is read whole by the full check, which takes a core most of a
// minute: a cancel is seen between two blocks and ends the sync within a
// second, whether the scan of the game folder or the library check reads it.
TEST_F(SyncServe, ACancelWhileALargeFileIsHashedEndsTheSyncWithinASecond) {
    constexpr std::uint64_t kSize = std::uint64_t{32} << 30;
    const std::string digest(64, '0');
    struct Row {
        const char* name;
        const char* local;  // below the data folder
    };
    const Row rows[] = {
        {"game file", "instances/demo/main/big.bin"},
        {"library", "libraries/org/orvalis/demo-lib/1.0/demo-lib-1.0.jar"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path index_file = root / "dl/clients/demo/index.json";
        std::string index = read(index_file);
        if (std::string_view(row.name) == "game file") {
            const std::string files = R"("files": [)";
            index.insert(index.find(files) + files.size(),
                         fmt::format(R"({{"path": "big.bin", "sha256": "{}", "size": {}}},)", digest, kSize));
        } else {
            // The first library's digest and size, whatever digest the build gave it.
            const std::size_t at = index.find(row.local);
            ASSERT_NE(at, std::string::npos);
            const std::size_t sha = index.find(R"("sha256": ")", at) + 11;
            index.replace(sha, 64, digest);
            const std::string size = R"("size": 895)";
            index.replace(index.find(size, sha), size.size(), fmt::format(R"("size": {})", kSize));
        }
        orvalis::testing::write_file(index_file, index);
        const fs::path big = data / row.local;
        fs::create_directories(big.parent_path());
        orvalis::testing::write_file(big, "");
        ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kSize)), 0);
        if (!serve) start();
        const std::uint64_t before = bytes_read(serve->pid());
        send("a", "verify_files_full", "demo");
        ASSERT_TRUE(orvalis::test::wait_until([&] { return bytes_read(serve->pid()) > before + (1ULL << 30); }, 60s));
        const auto cancelled_at = std::chrono::steady_clock::now();
        send("x", "cancel_sync", "demo");
        auto r = replies(2);
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, orvalis::testing::scaled(1500ms));
        EXPECT_EQ(r["x"], R"({"id":"x","ok":null})");
        EXPECT_EQ(r["a"], R"({"id":"a","error":"скачивание прервано"})");
        EXPECT_EQ(fs::file_size(big), kSize);
        fs::remove(big);
        orvalis::testing::write_file(index_file,
                                     read(fs::path(ORVALIS_BINARY_DIR) / "demo/dl/clients/demo/index.json"));
    }
}

TEST_F(SyncServe, ABadIdIsAnsweredWithOneErrorEvent) {
    start();
    serve->send(R"({"id":"1","command":"sync_and_verify","args":{"clientId":"a b"}})");
    auto r = replies(1);
    EXPECT_EQ(r["1"], R"x({"id":"1","error":"недопустимый id клиента: \"a b\" (разрешены A-Za-z0-9_-)"})x");
    auto all = events_in(events);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, "launcher://state");
    EXPECT_EQ(
        all[0].second,
        R"x({"clientId":"a b","detail":"недопустимый id клиента: \"a b\" (разрешены A-Za-z0-9_-)","state":"error"})x");
}

}  // namespace
