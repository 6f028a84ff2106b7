/*
 * Runs the sync and full-check commands end to end against the fixture's server and compares
 * replies, events, requests and files on disk. A typical test publishes, syncs once to get an
 * installed client, drops the events so far, changes something and runs again. The helpers turn
 * events and folders into lists that can be compared whole. Tests of waiting and cancelling run
 * the command in a thread and use the recorded events to tell how far it has come. The last test
 * calls the counting helpers directly, without a server.
 */
#include "pipeline/sync.hpp"

#include "fsutil/fsutil.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "pipeline/agent_pin.hpp"
#include "pipeline/sync_server.hpp"
#include "testing/core_error.hpp"
#include "testing/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

// POSIX leaves this declaration to the program. posix_spawnp gets it below, so the child process
// has the same environment, PATH included.
extern char** environ;

namespace orvalis::app {
namespace {

using namespace std::chrono_literals;
using testing_support::ServedFile;
using testing_support::SyncServerTest;

// JSON text with the whitespace outside strings removed.
std::string squeeze(std::string_view text) {
    std::string out;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            out += c;
            // A backslash covers only the next character. In "a\" b" the inner quote does not end
            // the string, so the space is kept; in "a\\" the second backslash uses up the first,
            // so the quote after it does end the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            out += c;
        }
    }
    return out;
}

std::string read(const fs::path& p) {
    // A missing file reads as a fixed text, so a comparison with the expected content fails with a
    // readable message and no exception.
    return fs::exists(p) ? orvalis::testing::read_file_text(p) : std::string("<missing>");
}

std::vector<std::string> states_of(const std::vector<std::string>& events) {
    // Folds events as take_states() does, but from a list the caller keeps. Tests often need both
    // the states and the progress events of one run, and taking the events a second time would
    // give an empty list.
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (e.starts_with("launcher://progress")) {
            if (out.empty() || out.back() != "progress") out.push_back("progress");
            continue;
        }
        const auto at = e.find("\"state\":\"");
        out.push_back(at == std::string::npos ? e : e.substr(at + 9, e.find('"', at + 9) - at - 9));
    }
    return out;
}

std::vector<std::string> progress_of(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.starts_with("launcher://progress")) out.push_back(e);
    return out;
}

// Every path below `dir` (files and folders), relative to it.
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing folder sets `ec` and gives the end iterator, so the result is an empty list. Links
    // are listed but not entered, which is the iterator's default.
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), dir).string());
    // The order of a directory walk is unspecified; sorting makes two lists comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// Leftovers of an unfinished write are known by name alone: the .part ending or the .orvalis-tmp-
// start, at any depth.
bool has_part_file(const fs::path& dir) {
    for (const auto& p : tree(dir))
        if (p.ends_with(".part") || fs::path(p).filename().string().starts_with(".orvalis-tmp-")) return true;
    return false;
}

class Sync : public SyncServerTest {
protected:
    // The expected `bytesTotal` of a first sync. With the default pieces it is 15 + 18 for the
    // libraries, 16 for the jar, 11 for the guard, 11 + 7 for the objects and 4 + 8 for the
    // instance files: 90. The runtime and the agent are not part of it.
    std::uint64_t bytes_of_all_jobs() const {
        std::uint64_t n = 0;
        // The rules are not evaluated here: a library is left out because its path contains
        // "windows". A new library with rules for another system needs the same care.
        for (const auto& l : libraries)
            if (l.path.find("windows") == std::string::npos) n += l.data.size();
        n += client_jar.data.size() + guard.data.size();
        std::set<std::string> hashes;
        // An object shared by several names is downloaded once, so its bytes count once.
        for (const auto& [name, d] : assets)
            if (hashes.insert(core::sha1_hex(d)).second) n += d.size();
        for (const auto& f : files) n += f.data.size();
        return n;
    }
    // The error event that a failed sync sends.
    std::string error_event(std::string_view detail) const {
        // Tests compare the event as whole text, so the detail goes through the JSON writer to get
        // the same escaping as the real event.
        json::Map p;
        p.set("clientId", json::Value(client));
        p.set("detail", json::Value(detail));
        p.set("state", json::Value("error"));
        return "launcher://state " + json::write_compact(json::Value(std::move(p)));
    }
    // The faults are keyed by the full request path, /dl included. They are either a status to
    // answer with or a "trickle", which sends a few bytes per interval and so keeps a download
    // open for a known time.
    void fault(std::string_view json_faults) {
        orvalis::testing::write_scenario(root, fmt::format(R"({{"faults": {}}})", json_faults));
    }
};

TEST_F(Sync, FirstSyncSendsItsStagesInOrderAndAnswersTheManifestWithoutWhitespace) {
    publish();
    auto r = sync();
    ASSERT_TRUE(r) << r.error();
    const auto evs = take_events();
    // The runtime is installed before the first file of the client is downloaded, and all download
    // progress lies between those two states and "ready".
    EXPECT_EQ(states_of(evs), (std::vector<std::string>{"syncing", "runtime", "progress", "ready"}));

    const std::regex shape(
        R"(launcher://progress \{"clientId":"c1","stage":"download","done":(\d+),"total":(\d+),"bytesDone":(\d+),"bytesTotal":(\d+),"current":"[^"]+"\})");
    // The events are not required to arrive with a rising count, only to reach the full count at
    // some point, so the highest value is kept.
    std::uint64_t max_done = 0;
    for (const auto& e : progress_of(evs)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(e, m, shape)) << e;
        max_done = std::max<std::uint64_t>(max_done, std::stoull(m[1]));
        EXPECT_EQ(std::stoull(m[2]), 8u) << e;  // 2 libraries, jar, guard, 2 objects, 2 instance files
        EXPECT_EQ(std::stoull(m[4]), bytes_of_all_jobs()) << e;
    }
    EXPECT_EQ(max_done, 8u);

    const std::string manifest = read(data / "instances/c1/manifest.json");
    // The reply is the installed manifest itself: apart from whitespace both must be the same
    // text, key order included.
    EXPECT_EQ(json::write_compact(*r), squeeze(manifest));
    EXPECT_EQ(read(data / "libraries/a/a.jar"), "library a bytes");
    EXPECT_EQ(read(data / "libraries/l/linux.jar"), "linux only library");
    EXPECT_FALSE(fs::exists(data / "libraries/w/windows.jar"));
    EXPECT_EQ(read(data / "versions/1/client.jar"), "client jar bytes");
    EXPECT_EQ(read(data / "guard/guard.bin"), "guard bytes");
    EXPECT_EQ(read(game() / "options.txt"), "lang:en\n");
    // The agent is fetched by the same sync although the total of 8 does not include it.
    EXPECT_EQ(read(data / "agents/authlib-injector.jar"), "agent bytes");
    EXPECT_TRUE(fs::is_regular_file(data / "runtimes/jre/bin/java"));
    const std::string h = core::sha1_hex("texture");
    // Asset names b and c both resolve to this one object.
    EXPECT_EQ(read(data / "assets/objects" / h.substr(0, 2) / h), "texture");
    EXPECT_FALSE(has_part_file(data));
}

TEST_F(Sync, ASecondSyncOnlyReadsTheDocumentsAndKeepsTheCacheInByteOrder) {
    publish();
    ASSERT_TRUE(sync());
    take_events();
    orvalis::testing::write_file(game() / "screenshots/kept.png", "png");  // unlisted, kept by the default rule
    // Clearing the log here leaves only the requests of the second sync to be compared.
    server->clear_log();
    auto r = sync();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(states_of(take_events()), (std::vector<std::string>{"syncing", "ready"}));
    std::vector<std::string> paths;
    for (const auto& q : server->requests()) paths.push_back(q.path);
    // Sorted because the order of the requests is not what is tested, only which ones are made and
    // how often. Files, asset index and agent are absent: they are already in place.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/v1/config", "/api/v1/config", "/dl/clients/c1/index.json",
                                               "/dl/runtimes/index.json"}));

    const std::string cache = read(data / "cache/hashes.json");
    EXPECT_EQ(cache.find('\n'), std::string::npos);
    // The pattern also fixes the order of the fields and the lower-case digest. An entry written
    // in another way would not match and would be missing from `keys` below.
    const std::regex entry(R"re("([^"]+)":\{"size":(\d+),"mtime_millis":(\d+),"sha256":"([0-9a-f]{64})"\})re");
    std::vector<std::string> keys;
    for (auto it = std::sregex_iterator(cache.begin(), cache.end(), entry); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        keys.push_back(m[1]);
        const std::string key = m[1];
        const fs::path file = key.starts_with("instances/") ? data / key : data / key;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << key;
        EXPECT_EQ(std::stoull(m[2]), static_cast<std::uint64_t>(st.st_size)) << key;
        // The cache keeps whole milliseconds: 5 s and 123456789 ns become 5000 + 123 = 5123. The
        // nanoseconds are cut, not rounded.
        EXPECT_EQ(std::stoull(m[3]),
                  static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000)
            << key;
        EXPECT_EQ(m[4], core::sha256_file(file).value()) << key;
    }
    // The keys stand in the order in which the cache has them and are not sorted here, so this
    // checks the byte order too. The unlisted screenshot has an entry, the asset objects have
    // none.
    EXPECT_EQ(keys, (std::vector<std::string>{"guard/guard.bin", "instances/c1/main/config/a.cfg",
                                              "instances/c1/main/options.txt", "instances/c1/main/screenshots/kept.png",
                                              "libraries/a/a.jar", "libraries/l/linux.jar", "versions/1/client.jar"}));

    // The count goes by asset name, so b and c are two here although they were one download.
    auto v = verify();
    ASSERT_TRUE(v) << v.error();
    // 3 asset entries + 2 allowed libraries + 2 + 1 extra file + 2 expected files.
    EXPECT_EQ(json::write_compact(*v), R"({"checked":10,"repaired":0})");
    EXPECT_EQ(states_of(take_events()), (std::vector<std::string>{"syncing", "ready"}));
}

TEST_F(Sync, ALibraryChangedAtTheSameSizeAndTimePassesASyncAndIsRepairedByAFullCheck) {
    publish();
    ASSERT_TRUE(sync());
    ASSERT_TRUE(sync());  // the cache now holds the library's digest
    const fs::path lib = data / "libraries/a/a.jar";
    struct stat before {};
    ASSERT_EQ(::stat(lib.c_str(), &before), 0);
    // The new text has the same 15 bytes in length as the old one, so the size cannot give the
    // change away.
    orvalis::testing::write_file(lib, "LIBRARY A BYTES");
    // The write moved the modification time; both times are put back to the nanosecond so that the
    // cached entry still fits the file.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, lib.c_str(), times, 0), 0);
    take_events();

    ASSERT_TRUE(sync());
    EXPECT_EQ(states_of(take_events()), (std::vector<std::string>{"syncing", "ready"}));
    // The plain sync trusts size and time, so it reports "ready" and leaves the changed bytes.
    // Only the full check below reads the content.
    EXPECT_EQ(read(lib), "LIBRARY A BYTES");

    auto v = verify();
    ASSERT_TRUE(v) << v.error();
    // 3 asset entries + 2 allowed libraries + 2 + 2 expected files make 9; no unlisted file is
    // there this time.
    EXPECT_EQ(json::write_compact(*v), R"({"checked":9,"repaired":1})");
    const auto evs = take_events();
    EXPECT_EQ(states_of(evs), (std::vector<std::string>{"syncing", "progress", "ready"}));
    // A repair reports under its own stage name, and its total counts only the damaged files, not
    // the 9 checked ones.
    for (const auto& e : progress_of(evs)) {
        EXPECT_NE(e.find(R"("stage":"repair","done":)"), std::string::npos) << e;
        EXPECT_NE(e.find(R"("total":1,)"), std::string::npos) << e;
        EXPECT_NE(e.find(R"("current":"libraries/a/a.jar")"), std::string::npos) << e;
    }
    EXPECT_EQ(read(lib), "library a bytes");
}

TEST_F(Sync, WhatTheFirstSyncDownloadedIsConfirmedNextTimeWithoutBeingRead) {
    publish();
    ASSERT_TRUE(sync());
    // The first sync checked each download against its digest and remembered
    // it: bytes changed behind the same size and time are not read again.
    const std::string cache = read(data / "cache/hashes.json");
    for (const char* key : {"guard/guard.bin", "instances/c1/main/config/a.cfg", "instances/c1/main/options.txt",
                            "libraries/a/a.jar", "libraries/l/linux.jar", "versions/1/client.jar"})
        EXPECT_NE(cache.find(std::string("\"") + key + "\""), std::string::npos) << key;
    // Asset objects are kept out of the hash cache even though they were downloaded in the same
    // run.
    EXPECT_EQ(cache.find("assets/"), std::string::npos);
    const std::vector<fs::path> changed_files = {data / "libraries/a/a.jar", game() / "config/a.cfg"};
    std::vector<std::string> originals;
    for (const fs::path& file : changed_files) {
        originals.push_back(read(file));
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        std::string changed = read(file);
        // Each byte changes while the length stays: anything but x becomes x, and x becomes y. The
        // modification time is then put back as well.
        for (char& c : changed) c = c == 'x' ? 'y' : 'x';
        orvalis::testing::write_file(file, changed);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    take_events();
    server->clear_log();
    ASSERT_TRUE(sync());
    EXPECT_EQ(states_of(take_events()), (std::vector<std::string>{"syncing", "ready"}));
    for (const auto& q : server->requests())
        EXPECT_FALSE(q.path.starts_with("/dl/libraries/") || q.path.starts_with("/dl/clients/c1/main/")) << q.path;
    // The cache still holds the digests of the original bytes, which shows that the changed files
    // were not hashed again.
    EXPECT_EQ(read(data / "cache/hashes.json"), cache);
    // A full check still reads them and repairs both.
    auto v = verify();
    ASSERT_TRUE(v) << v.error();
    EXPECT_NE(json::write_compact(*v).find(R"("repaired":2})"), std::string::npos) << json::write_compact(*v);
    for (std::size_t i = 0; i < changed_files.size(); ++i) EXPECT_EQ(read(changed_files[i]), originals[i]);
}

// Every entry below `dir` with its inode and change time: a file written in
// place or replaced by a rename, and a folder that gained or lost an entry
// (a temporary file included), show as a change.
std::map<std::string, std::pair<ino_t, std::int64_t>> stamps(const fs::path& dir) {
    std::map<std::string, std::pair<ino_t, std::int64_t>> out;
    for (const auto& p : tree(dir)) {
        struct stat st {};
        if (::lstat((dir / p).c_str(), &st) != 0) continue;
        // The change time is used because, unlike the modification time, a program cannot set it
        // back. lstat looks at a link itself and not at its target.
        out[p] = {st.st_ino, std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
    }
    struct stat top {};
    // tree() lists only what is below the folder, so the folder itself is added as "."; without it
    // a temporary file made and removed at the top level would go unnoticed.
    if (::lstat(dir.c_str(), &top) == 0)
        out["."] = {top.st_ino, std::int64_t{top.st_ctim.tv_sec} * 1'000'000'000 + top.st_ctim.tv_nsec};
    return out;
}

TEST_F(Sync, ASyncThatChangesNothingWritesNoFileAndAChangeStillReachesTheDocuments) {
    publish();
    ASSERT_TRUE(sync());
    ASSERT_TRUE(sync());  // the cache holds every digest from here on
    // The client index and the runtimes index are fetched anew by every
    // sync; bytes equal to the cached copies leave them as they are.
    const auto before = stamps(data);
    // Makes sure that the documents in question are in the snapshot at all; the comparison of the
    // two snapshots would also hold if one of them had never been written.
    for (const char* kept : {"cache/hashes.json", "instances/c1/manifest.json", "runtimes/jre/.platform",
                             "cache/c1.index.json", "cache/runtimes.index.json"})
        ASSERT_TRUE(before.contains(kept)) << kept;
    auto r = sync();
    ASSERT_TRUE(r) << r.error();
    // Equal maps mean the same set of entries, each with the same inode and change time, so even a
    // rewrite with equal bytes would fail here.
    EXPECT_EQ(stamps(data), before);

    // A new file of the game folder goes into the cache, and nothing else moves.
    orvalis::testing::write_file(game() / "screenshots/new.png", "png");
    const auto cache_before = before.at("cache/hashes.json");
    ASSERT_TRUE(sync());
    // The cache must have a new stamp while the manifest keeps its old one: each document is
    // judged by its own content and not rewritten together with the others.
    EXPECT_NE(stamps(data).at("cache/hashes.json"), cache_before);
    EXPECT_NE(read(data / "cache/hashes.json").find("instances/c1/main/screenshots/new.png"), std::string::npos);
    EXPECT_EQ(stamps(data).at("instances/c1/manifest.json"), before.at("instances/c1/manifest.json"));
}

TEST_F(Sync, AnUnlistedFileIsDeletedUnderVerifyAndKeptUnderAnIgnoredFolder) {
    // Both patterns match a path below saves/, and the expected outcome there is "ignore".
    sync_rules = R"([{"path": "**", "mode": "verify"}, {"path": "saves/**", "mode": "ignore"}])";
    publish();
    ASSERT_TRUE(sync());
    orvalis::testing::write_file(game() / "stray.txt", "x");
    orvalis::testing::write_file(game() / "mods/stray.jar", "x");
    orvalis::testing::write_file(game() / "saves/world/level.dat", "world");
    auto v = verify();
    ASSERT_TRUE(v) << v.error();
    // 3 asset entries + 2 libraries + 2 + 3 unlisted files + 2 expected files make 12. The ignored
    // level.dat is counted as checked, but only the two deletions count as repairs.
    EXPECT_EQ(json::write_compact(*v), R"({"checked":12,"repaired":2})");
    EXPECT_FALSE(fs::exists(game() / "stray.txt"));
    EXPECT_FALSE(fs::exists(game() / "mods/stray.jar"));
    EXPECT_EQ(read(game() / "saves/world/level.dat"), "world");
}

TEST_F(Sync, AFailedDownloadDeletesNothingAndKeepsTheManifestAndTheCache) {
    sync_rules = R"([{"path": "**", "mode": "verify"}])";
    publish();
    ASSERT_TRUE(sync());
    const std::string manifest = read(data / "instances/c1/manifest.json");
    const std::string cache = read(data / "cache/hashes.json");
    orvalis::testing::write_file(game() / "stray.txt", "x");
    // The installed client is now one file behind the server, and the fault makes just that file
    // fail. The stray file would be deleted by this same sync if it succeeded.
    files.emplace_back("new.txt", "new file");
    publish();
    fault(R"({"/dl/clients/c1/main/new.txt": {"status": 404}})");
    take_events();

    auto r = sync();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("HTTP 404"), std::string::npos) << r.error();
    EXPECT_EQ(take_events().back(), error_event(r.error()));
    // Deleting has to wait until the downloads have succeeded. If it ran first, a failed sync
    // would leave the player with files gone and nothing new in their place.
    EXPECT_EQ(read(game() / "stray.txt"), "x");
    // Both documents must still describe the last complete sync, since the next run starts from
    // them.
    EXPECT_EQ(read(data / "instances/c1/manifest.json"), manifest);
    EXPECT_EQ(read(data / "cache/hashes.json"), cache);
    EXPECT_FALSE(has_part_file(data));
}

TEST_F(Sync, AFileUnderOnceKeepsThePlayersContent) {
    publish();
    ASSERT_TRUE(sync());
    orvalis::testing::write_file(game() / "options.txt", "lang:ru\nfov:90\n");
    // Index 1 is options.txt, the file that the default sync rule marks as "once".
    files[1].data = "lang:de\n";  // the server's copy changes too
    publish();
    ASSERT_TRUE(sync());
    ASSERT_TRUE(verify());
    EXPECT_EQ(read(game() / "options.txt"), "lang:ru\nfov:90\n");
    // "once" protects a file that exists. When it is gone, the next sync downloads it again, with
    // the server's current content.
    fs::remove(game() / "options.txt");
    ASSERT_TRUE(sync());
    EXPECT_EQ(read(game() / "options.txt"), "lang:de\n");
}

TEST_F(Sync, ABadIdIsRefusedWithOneErrorEventAndNoLock) {
    publish();
    // The test thread holds the lock for the whole loop and the commands run in the same test, so
    // a refusal that waited for the lock would never return.
    std::unique_lock held(state->sync_lock);  // a refusal must not wait for it
    for (const std::string& id : std::vector<std::string>{"a b", "", std::string(65, 'a'), "a/b"}) {
        // call() is used because sync("") would put the fixture's own client in place of the empty
        // id.
        auto r = call("sync_and_verify", id);
        ASSERT_FALSE(r) << id;
        const std::string text =
            fmt::format("недопустимый id клиента: {} (разрешены A-Za-z0-9_-)", json::debug_quoted(id));
        EXPECT_EQ(r.error(), text);
        json::Map p;
        p.set("clientId", json::Value(id));
        p.set("detail", json::Value(text));
        p.set("state", json::Value("error"));
        EXPECT_EQ(take_events(), (std::vector<std::string>{"launcher://state " + json::write_compact(json::Value(p))}));
        // The full check returns the same text but sends no event of its own on failure.
        auto v = call("verify_files_full", id);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error(), text);
        EXPECT_TRUE(take_events().empty());
    }
    // The loop builds its expected text with the launcher's own quoting; this line checks one
    // result against a text written out in full.
    EXPECT_EQ(call("sync_and_verify", "a b").error(), "недопустимый id клиента: \"a b\" (разрешены A-Za-z0-9_-)");
}

// One row of the failure table. A row sets only what makes it fail and the defaults keep the rest
// valid, so that the sync stops for the intended reason and not for an earlier one.
struct FailureCase {
    std::string name;
    std::string min_version = "0.3.0";
    std::string sync_rules = "[]";
    std::string file_path = "config/a.cfg";
    bool bad_signature = false;
    // Just a prefix, because some texts go on with a message from deeper down, as in the glob
    // case.
    std::string runtime_text;  // prefix of the expected text
};

class SyncFailure : public Sync, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SyncFailure, EndsWithItsTextAndOneErrorEventAfterSyncing) {
    const auto& c = GetParam();
    min_version = c.min_version;
    sync_rules = c.sync_rules;
    files[0].path = c.file_path;
    publish();
    if (c.bad_signature) {
        // The index is published once more with a signature added. This happens after publish(),
        // which would otherwise overwrite it with the unsigned text.
        orvalis::testing::write_scenario(root, R"({"signed": []})");
        const std::string text = index_text();
        // The last closing brace is the one of the whole object, so the new member lands at the
        // top level. 86 letters and two padding signs have the length of 64 bytes in base64: the
        // signature is well formed but does not fit.
        serve("clients/c1/index.json",
              text.substr(0, text.rfind('}')) + R"(, "signature": ")" + std::string(86, 'A') + "==\"}");
    }
    auto r = sync();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.runtime_text)) << r.error();
    const auto evs = take_events();
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.front(), R"(launcher://state {"clientId":"c1","state":"syncing"})");
    EXPECT_EQ(evs.back(), error_event(r.error()));
    auto states = states_of(evs);
    std::erase(states, "runtime");  // the failures after the runtime step follow its installation
    EXPECT_EQ(states, (std::vector<std::string>{"syncing", "error"}));
    // A failed first sync must leave neither document behind, or a later run could take the client
    // for installed.
    EXPECT_FALSE(fs::exists(data / "instances/c1/manifest.json"));
    EXPECT_FALSE(fs::exists(data / "cache/hashes.json"));
    auto v = verify();
    ASSERT_FALSE(v);
    // The full check runs into the same obstacle and returns the same text, but its last event is
    // "syncing": it sends no error event.
    EXPECT_EQ(v.error(), r.error());
    EXPECT_EQ(states_of(take_events()), (std::vector<std::string>{"syncing"}));
}

// The expected texts contain the launcher's own version, 0.3.1, so they have to change when that
// version does. The name of each row becomes part of the test name and must therefore be unique
// and plain.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncFailure,
    ::testing::Values(FailureCase{.name = "outdated",
                                  .min_version = "9.0.0",
                                  .runtime_text = "лаунчер устарел (0.3.1 < 9.0.0): требуется обновление"},
                      FailureCase{.name = "signature",
                                  .bad_signature = true,
                                  .runtime_text = "ПОДПИСЬ index.json НЕ ПРОШЛА: подпись недействительна"},
                      FailureCase{.name = "glob",
                                  .sync_rules = R"([{"path": "[abc", "mode": "verify"}])",
                                  .runtime_text = "некорректный glob в syncRules: "},
                      FailureCase{.name = "unsafe", .file_path = "../x", .runtime_text = "небезопасный путь: ../x"}),
    [](const auto& p) { return p.param.name; });

// The table compares prefixes only; here two of its texts are compared to the last character. The
// second publish() puts the valid minimum version back, so that the path error can be reached.
TEST_F(Sync, TheExactTextsOfTheTable) {
    min_version = "9.0.0";
    publish();
    EXPECT_EQ(sync().error(), "лаунчер устарел (0.3.1 < 9.0.0): требуется обновление");
    min_version = "0.3.0";
    files[0].path = "../x";
    publish();
    EXPECT_EQ(sync().error(), "небезопасный путь: ../x");
}

TEST_F(Sync, TheAgentIsDownloadedOnce) {
    publish();
    ASSERT_TRUE(sync());
    ASSERT_TRUE(sync());
    ASSERT_TRUE(verify());
    // The counter covers the whole test and is not reset, so two syncs and a full check together
    // made one request.
    EXPECT_EQ(server->count("/dl/agents/authlib-injector.jar"), 1u);
    EXPECT_EQ(read(data / "agents/authlib-injector.jar"), "agent bytes");
    // Content that no longer fits the pinned digest brings a second request and the right bytes
    // back.
    orvalis::testing::write_file(data / "agents/authlib-injector.jar", "tampered");
    ASSERT_TRUE(sync());
    EXPECT_EQ(server->count("/dl/agents/authlib-injector.jar"), 2u);
    EXPECT_EQ(read(data / "agents/authlib-injector.jar"), "agent bytes");
}

// The launch runs only the agent the configuration pins: a jar the
// configuration no longer names stays on disk but never runs, and one whose
// content changed after the sync runs neither.
TEST_F(Sync, OnlyTheAgentTheConfigurationPinsRuns) {
    const auto chosen = [&]() -> std::string {
        // Asks the way a launch would: the data folder is opened anew each time and the answer
        // depends on what lies on disk at that moment. A folder that cannot be opened also gives
        // "none".
        auto folder = core::Root::open(data);
        auto jar = folder ? pinned_agent_jar(*folder) : std::nullopt;
        return jar ? jar->text() : "none";
    };
    agent = {"agents/authagent.jar", "old agent"};
    publish();
    ASSERT_TRUE(sync());
    EXPECT_EQ(chosen(), "agents/authagent.jar");

    agent = {"agents/authlib-injector.jar", "agent bytes"};
    publish();
    ASSERT_TRUE(sync());
    // The sync does not remove an agent that is no longer named, so the choice cannot be made by
    // looking for jars in the folder.
    EXPECT_EQ(read(data / "agents/authagent.jar"), "old agent");
    EXPECT_EQ(chosen(), "agents/authlib-injector.jar") << "the leftover authagent.jar comes first by name only";

    // Changed after the check, or a link to a copy outside: no agent.
    orvalis::testing::write_file(data / "agents/authlib-injector.jar", "changed");
    // No sync ran in between: the jar is checked again when it is chosen, not only when it is
    // downloaded.
    EXPECT_EQ(chosen(), "none");
    orvalis::testing::write_file(tmp / "copy.jar", "agent bytes");
    fs::remove(data / "agents/authlib-injector.jar");
    fs::create_symlink(tmp / "copy.jar", data / "agents/authlib-injector.jar");
    // The bytes behind the link fit the digest, so it is the link itself that rules the jar out.
    EXPECT_EQ(chosen(), "none");

    // A configuration that names no agent any more: none runs, though both jars stay.
    ASSERT_TRUE(sync());
    EXPECT_EQ(chosen(), "agents/authlib-injector.jar");
    // With no digest set by the test either, an empty path makes the configuration carry null for
    // the agent.
    agent.path.clear();
    publish();
    ASSERT_TRUE(sync());
    EXPECT_TRUE(fs::exists(data / "agents/authagent.jar"));
    EXPECT_EQ(chosen(), "none");
}

TEST_F(Sync, AnAgentWithAnUnsafePathOrNoRealDigestIsNeverRequested) {
    struct Case {
        std::string path;
        std::string sha256;  // "" = the digest of the bytes
    };
    // The paths climb out of the data folder, are absolute or use a backslash; the digests are
    // empty or too short. The word "none" in the second column is a mark of this test for an empty
    // digest, since an empty string there already means the right one.
    const std::vector<Case> cases = {
        {"../agent.jar", ""},    {"agents/../../agent.jar", ""}, {"/tmp/agent.jar", ""}, {"agents/a.jar", "none"},
        {"agents/a.jar", "abc"}, {"agents\\a.jar", ""},          {"", "none"},
    };
    publish();
    for (const auto& c : cases) {
        agent.path = c.path;
        agent_sha256 = c.sha256 == "none" ? "" : c.sha256;
        if (c.sha256 == "none") agent.data.clear();
        // config_text() fills an empty digest with that of the bytes, so the configuration with a
        // truly empty digest has to be written out by hand.
        orvalis::testing::write_file(root / "api/v1/config.json",
                                     c.sha256 == "none"
                                         ? fmt::format(R"({{"minLauncherVersion": "0.3.0", "deepLinkScheme": "orvalis",
  "authLoginUrl": "x", "regions": [], "guard": {{"path": "g", "sha256": "0"}},
  "authlibInjector": {{"path": {}, "sha256": ""}}, "hytaleSessionUrl": null}})",
                                                       quoted(c.path))
                                         : config_text());
        server->clear_log();
        take_events();
        auto r = sync();
        // A refused agent does not fail the sync: the client still becomes ready, only without the
        // agent.
        ASSERT_TRUE(r) << c.path << ": " << r.error();
        EXPECT_EQ(states_of(take_events()).back(), "ready") << c.path;
        for (const auto& q : server->requests())
            EXPECT_EQ(q.path.find("agent"), std::string::npos) << c.path << " requested " << q.path;
    }
    // Places outside the data folder that the bad paths point to; nothing may have been written
    // there.
    EXPECT_FALSE(fs::exists(tmp / "agent.jar"));
    EXPECT_FALSE(fs::exists("/tmp/agent.jar"));
}

TEST_F(Sync, ANativeClientWithoutVersionBlockStillChecksItsGuard) {
    // Leaves out the client jar, the libraries and the asset index together, since all three are
    // named inside the version block.
    with_version = false;
    publish();
    ASSERT_TRUE(sync());
    EXPECT_EQ(read(data / "guard/guard.bin"), "guard bytes");
    EXPECT_FALSE(fs::exists(data / "versions"));
    auto v = verify();
    ASSERT_TRUE(v) << v.error();
    // no libraries and no assets: the two expected files only
    EXPECT_EQ(json::write_compact(*v), R"({"checked":2,"repaired":0})");
}

TEST_F(Sync, AnAssetIndexThatIsAFolderOrWrongIsFetchedAgain) {
    publish();
    ASSERT_TRUE(sync());
    EXPECT_EQ(server->count("/dl/assets/indexes/1.json"), 1u);
    ASSERT_TRUE(sync());
    // An intact index on disk is used again, so the counter stays at 1 after the second sync.
    EXPECT_EQ(server->count("/dl/assets/indexes/1.json"), 1u);
    // Valid JSON, but not the text whose digest the client index names, so being readable is not
    // enough to be kept.
    orvalis::testing::write_file(data / asset_index_path, "{}");
    ASSERT_TRUE(sync());
    EXPECT_EQ(server->count("/dl/assets/indexes/1.json"), 2u);
    // The file has to go first because the next line needs a folder of the same name. That folder
    // is not empty, so putting the index back means clearing what is in it.
    fs::remove(data / asset_index_path);
    orvalis::testing::write_file(data / asset_index_path / "left.txt", "a folder where the index goes");
    // The folder in its place is the launcher's own store: cleared, and the index fetched again.
    auto r = sync();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(server->count("/dl/assets/indexes/1.json"), 3u);
    EXPECT_TRUE(fs::is_regular_file(data / asset_index_path));
    EXPECT_FALSE(has_part_file(data));
}

TEST_F(Sync, AnAssetIndexThatDoesNotParseEndsTheRun) {
    publish();
    // Served after publish(), which would put the good asset index back in its place.
    serve(asset_index_path, "{\"objects\": 5}");
    // The index names the digest of the broken text, so the download itself passes.
    const std::string broken = "{\"objects\": 5}";
    const std::string text = index_text();
    const std::string good = core::sha256_hex(asset_index_text());
    std::string changed = text;
    // `good` must come from the same assets as `text`. If they differed, find() would return npos
    // and replace() would throw std::out_of_range.
    changed.replace(changed.find(good), good.size(), core::sha256_hex(broken));
    serve("clients/c1/index.json", changed);
    auto r = sync();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("asset index: invalid type: integer `5`, expected a map")) << r.error();
}

// A process of our own that the state records as the client's game.
class RunningGame {
public:
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // start is kept as -1 and the test checks pid() itself. The 60 seconds are an upper limit in
    // case the process is never stopped.
    RunningGame() {
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
        if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~RunningGame() {
        // The check matters: kill() with a pid of -1 would signal every process the user may
        // signal. waitpid() then collects the ended child so that no zombie stays behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const { return pid_; }
    // Hands the process to the state; this guard keeps only the pid to stop it.
    void give_to(AppState& state, const std::string& id) {
        // The pid is now known to two sides. The state sees a running game, while stopping the
        // process stays the job of this class.
        auto child = platform::ChildProcess::adopt(pid_);
        ASSERT_TRUE(child) << child.error();
        std::scoped_lock lock(state.running_games.mutex);
        // The client id is the key, so only a sync of that same client finds the game running.
        state.running_games.entries.emplace(id, std::make_shared<GameProcess>(std::move(*child)));
    }

private:
    pid_t pid_ = -1;
};

TEST_F(Sync, ASyncWhileTheGameRunsIsRefusedWithOneErrorEvent) {
    publish();
    RunningGame game_process;
    ASSERT_GT(game_process.pid(), 0);
    game_process.give_to(*state, client);
    auto r = sync();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "игра этого клиента запущена — синхронизация после выхода");
    // The refusal comes before the "syncing" state, so the error is the only event, and nothing
    // has been written below the data folder's instances.
    EXPECT_EQ(take_events(), (std::vector<std::string>{error_event(r.error())}));
    EXPECT_FALSE(fs::exists(data / "instances"));
    {
        // The entry is removed before `game_process` goes out of scope and stops the process; the
        // state lives longer than this function and would otherwise keep a record of a process
        // that is gone.
        std::scoped_lock lock(state->running_games.mutex);
        state->running_games.entries.clear();
    }
}

// Polls the recorded events until `pred` holds or 30 s pass.
template <class Pred>
bool wait_for(Pred pred) {
    // The steady clock is not moved by changes of the system time, so the limit holds. Running out
    // of time gives false, which the caller turns into a test failure.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool contains(const std::vector<std::string>& events, std::string_view what) {
    // An event must be equal as a whole, so the same state of another client does not count.
    return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e == what; });
}

TEST_F(Sync, ASyncBehindAnotherWaitsQueuedAndACancelWhileQueuedEndsIt) {
    publish();
    // The second publish() adds c2 with the same pieces under its own id; the name is then set
    // back so that the helpers mean c1 again.
    client = "c2";
    publish();
    client = "c1";
    // c1's options.txt takes about two seconds to arrive.
    fault(R"({"/dl/clients/c1/main/options.txt": {"trickle": {"bytes": 1, "intervalMs": 250}}})");
    CommandResult first, second, third;
    std::thread a([&] { first = sync("c1"); });
    // c1 must be seen syncing before c2 starts, or c2 could get the lock first and never be
    // queued.
    ASSERT_TRUE(wait_for(
        [&] { return contains(events->events(), R"(launcher://state {"clientId":"c1","state":"syncing"})"); }));
    std::thread b([&] { second = sync("c2"); });
    ASSERT_TRUE(
        wait_for([&] { return contains(events->events(), R"(launcher://state {"clientId":"c2","state":"queued"})"); }));
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    std::vector<std::string> c2;
    // Keeps every event of c2 and, of c1, only "ready". The place of that one entry shows whether
    // c2 started before c1 was done.
    for (const auto& e : events->events())
        if (e.find(R"("clientId":"c2")") != std::string::npos || e.find(R"("state":"ready")") != std::string::npos)
            c2.push_back(e.find("\"c2\"") != std::string::npos ? states_of({e})[0] : "ready of c1");
    // c2 was queued, started only after c1 had finished
    ASSERT_GE(c2.size(), 3u);
    EXPECT_EQ(c2[0], "queued");
    EXPECT_EQ(c2[1], "ready of c1");
    EXPECT_EQ(c2[2], "syncing");

    // Again, and the queued one is cancelled.
    fs::remove_all(data / "instances/c1");
    take_events();
    // The record still holds the same "syncing" and "queued" texts from the first round. Searching
    // from this mark on keeps the waits from being satisfied by those.
    const std::size_t mark = events->events().size();
    auto since_mark = [&] {
        auto all = events->events();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
    };
    std::thread a2([&] { first = sync("c1"); });
    ASSERT_TRUE(
        wait_for([&] { return contains(since_mark(), R"(launcher://state {"clientId":"c1","state":"syncing"})"); }));
    std::thread b2([&] { third = sync("c2"); });
    ASSERT_TRUE(
        wait_for([&] { return contains(since_mark(), R"(launcher://state {"clientId":"c2","state":"queued"})"); }));
    // c2 still waits for the lock at this point, so the cancel has to reach a run that has not
    // begun its work.
    ASSERT_TRUE(call("cancel_sync", "c2"));
    a2.join();
    b2.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "отменено");
    std::vector<std::string> c2_states;
    for (const auto& e : take_events())
        if (e.find(R"("clientId":"c2")") != std::string::npos) c2_states.push_back(states_of({e})[0]);
    // No "syncing" between the two: the cancelled run ended in the queue and never started.
    EXPECT_EQ(c2_states, (std::vector<std::string>{"queued", "error"}));
    // A cancel with no run of that client is forgotten by its next run.
    ASSERT_TRUE(call("cancel_sync", "c2"));
    // If the cancel were remembered, this run would end at once with the cancelled text.
    ASSERT_TRUE(sync("c2"));
}

TEST_F(Sync, ACancelDuringTheDownloadStopsItAndLeavesNoPartFile) {
    // At 10 bytes every 100 ms the 4000 bytes take about 40 s, longer than wait_for() waits at
    // most, so the cancel comes while this file is still on its way.
    files.push_back({"big.bin", std::string(4000, 'b')});
    publish();
    fault(R"({"/dl/clients/c1/main/big.bin": {"trickle": {"bytes": 10, "intervalMs": 100}}})");
    CommandResult r;
    std::thread t([&] { r = sync(); });
    // The first progress event shows that the download stage has begun; a cancel sent earlier
    // would test another path.
    ASSERT_TRUE(wait_for([&] { return !progress_of(events->events()).empty(); }));
    ASSERT_TRUE(call("cancel_sync", client));
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "скачивание прервано");
    EXPECT_EQ(take_events().back(), error_event("скачивание прервано"));
    // Neither a partial file nor one under its final name may stay, and without a manifest the
    // client does not look installed.
    EXPECT_FALSE(has_part_file(data));
    EXPECT_FALSE(fs::exists(game() / "big.bin"));
    EXPECT_FALSE(fs::exists(data / "instances/c1/manifest.json"));
}

TEST_F(Sync, ACancelDuringTheRuntimeArchiveDownloadEndsTheSync) {
    publish();
    fault(R"({"/dl/runtimes/jre/linux.tar.gz": {"trickle": {"bytes": 10, "intervalMs": 100}}})");
    CommandResult r;
    std::thread t([&] { r = sync(); });
    ASSERT_TRUE(wait_for([&] {
        return contains(
            events->events(),
            R"(launcher://state {"clientId":"c1","detail":"JRE jre: первая установка из архива","state":"runtime"})");
    }));
    // The state event is sent before the archive is complete; the short pause gives the slow
    // download time to be under way when the cancel arrives.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(call("cancel_sync", client));
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "скачивание прервано");
    // No "progress" entry: the sync ends in the runtime step and does not reach the files of the
    // client.
    EXPECT_EQ(states_of(take_events()), (std::vector<std::string>{"syncing", "runtime", "error"}));
    EXPECT_FALSE(has_part_file(data));
}

TEST_F(Sync, ARuntimeMissingFromTheCatalogueEndsTheSync) {
    publish();
    // Replaces the runtimes index that publish() wrote, while the client's index still asks for
    // "jre".
    publish_index({});
    auto r = sync();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "рантайм jre отсутствует в каталоге runtimes");
    // The "runtime" state is missing because the catalogue is consulted before an installation is
    // announced.
    EXPECT_EQ(states_of(take_events()), (std::vector<std::string>{"syncing", "error"}));
}

TEST(SyncHelpers, CountsAndDigests) {
    const core::Platform linux{"linux", "x64"};
    const core::Platform windows{"windows", "x64"};
    std::vector<core::Library> libs(3);
    // The first library has no rules and applies everywhere, the second only on windows, the third
    // everywhere but on windows.
    libs[1].rules = {core::Rule{core::RuleAction::Allow, core::OsRule{"windows", std::nullopt}}};
    libs[2].rules = {core::Rule{core::RuleAction::Allow, std::nullopt},
                     core::Rule{core::RuleAction::Disallow, core::OsRule{"windows", std::nullopt}}};
    // Two of the three apply on either system, and a fixed 2 comes on top: 2 + 2 = 4. The empty
    // list shows the 2 alone.
    EXPECT_EQ(count_libraries(linux, libs), 4u);
    EXPECT_EQ(count_libraries(windows, libs), 4u);
    EXPECT_EQ(count_libraries(linux, {}), 2u);

    std::vector<core::FileEntry> files(4);
    files[0].path = "a";
    files[1].path = "b";
    files[1].feature = "on";
    files[2].path = "c";
    files[2].feature = "off";
    files[3].path = "a";
    const core::EnabledSet enabled = {"on"};
    // b is in because its feature is enabled and c is out because its feature is not. The second
    // entry for a adds nothing, as the result is a set.
    EXPECT_EQ(expected_files(files, enabled), (std::set<std::string>{"a", "b"}));

    core::LocalFiles local;
    for (const char* p : {"a", "x", "b/c", "B"}) local[p] = {};
    // Paths are compared whole and by case: b/c is not covered by the expected b, and B is not b.
    // With x that makes 3.
    EXPECT_EQ(count_extra_files(local, {"a", "b"}), 3u);

    EXPECT_EQ(core::error_text(sync_rule_glob_error("bad")), "некорректный glob в syncRules: bad");
}

}  // namespace
}  // namespace orvalis::app
