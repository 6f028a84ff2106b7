// The data folder as a hostile index, a hostile remote configuration and a
// broken earlier run leave it, synced through orvalis-cmd against a loopback
// community-server: no step writes a file another document lists, no
// temporary name removes or overflows anything, listed files never share a
// place, obstacles are cleared or named, and leftovers go. Nothing outside
// the data folder changes.

#include "hostile_world.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orvalis::test::hostile;
using orvalis::test::CmdResult;
using orvalis::testing::read_file_text;
using orvalis::testing::write_file;

std::string agent_config(std::string_view path, std::string_view bytes) {
    return fmt::format(R"({{"path": {}, "sha256": "{}"}})", json_text(path), orvalis::core::sha256_hex(bytes));
}

// The sync refuses with a text that names `place`, and has downloaded nothing the index lists.
// The place is named below the data folder.
void sync_refused_naming(const World& w, std::string_view place) {
    const CmdResult r = w.run("sync_and_verify");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string prefix = w.data.string() + "/";
    const std::string_view shown = place.starts_with(prefix) ? place.substr(prefix.size()) : place;
    EXPECT_NE(r.err.find(shown), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("os error"), std::string::npos) << r.err;
}

constexpr std::string_view kAgentBytes = "the server's chosen bytes";

// Places the agent of the remote configuration must never take.
const char* const kNotAgentPlaces[] = {"runtimes/jre/bin/java", "runtimes/jre/lib/modules",
                                       "instances/c1/main/options.txt", "config/settings.json"};

const WorldRow kRows[] = {
    {"AnAgentOutsideTheAgentsFolderIsNoAgent", [](World&) {},
     [](World& w) {
         for (const char* place : kNotAgentPlaces) {
             w.authlib = agent_config(place, kAgentBytes);
             w.serve_file(place, kAgentBytes);
             w.publish();
             sync_ok(w, 3);
             EXPECT_EQ(w.repaired_by_full_check(), "0") << place;
             if (fs::exists(w.data / place)) EXPECT_NE(read_file_text(w.data / place), kAgentBytes) << place;
             EXPECT_EQ(w.requests_for(place), 0u) << place;
         }
         // In its own folder it is installed.
         w.authlib = agent_config("agents/authlib-injector.jar", kAgentBytes);
         w.serve_file("agents/authlib-injector.jar", kAgentBytes);
         w.publish();
         sync_ok(w);
         EXPECT_EQ(read_file_text(w.data / "agents/authlib-injector.jar"), kAgentBytes);
         // Not over a file the index lists there: the guard stays the guard.
         w.guard.path = "agents/guard.jar";
         w.authlib = agent_config("agents/guard.jar", kAgentBytes);
         w.publish();
         sync_ok(w, 2);
         EXPECT_EQ(read_file_text(w.data / "agents/guard.jar"), "guard bytes");
         EXPECT_EQ(w.repaired_by_full_check(), "0");
     }},
    {"LinksAtTheOldFixedTemporaryNamesAreNeverWrittenThrough",
     [](World& w) {
         for (const char* rel :
              {"cache/hashes.json.tmp", "config/settings.json.tmp", "instances/c1/options.json.tmp"}) {
             fs::create_directories((w.data / rel).parent_path());
             fs::create_symlink(w.outside / "victim.txt", w.data / rel);
         }
     },
     [](World& w) {
         sync_ok(w);
         ASSERT_EQ(w.call("toggle_pinned", R"({"clientId":"c1"})").exit_code, 0);
         const CmdResult set = w.call("set_features", R"({"clientId":"c1","changes":{}})");
         ASSERT_EQ(set.exit_code, 0) << set.err;
         for (const char* rel : {"cache/hashes.json", "config/settings.json", "instances/c1/options.json"})
             EXPECT_TRUE(is_plain_file(w.data / rel)) << rel;
     }},
    {"WhatStandsAtAPartNameIsNeverRemoved",
     [](World& w) {
         w.files = {{"notes.txt", "v1"}, {"notes.txt.part", "listed too"}, {"servers.dat", "list"}};
         w.sync_rules = R"([{"path": "servers.dat.part/**", "mode": "ignore"}])";
         write_file(w.game_folder() / "servers.dat.part/saved.dat", "the player's");
     },
     [](World& w) {
         sync_ok(w);
         w.files[0].data = "v2";
         w.publish();
         sync_ok(w);
         EXPECT_EQ(read_file_text(w.game_folder() / "notes.txt"), "v2");
         EXPECT_EQ(read_file_text(w.game_folder() / "notes.txt.part"), "listed too");
         EXPECT_EQ(read_file_text(w.game_folder() / "servers.dat.part/saved.dat"), "the player's");
         EXPECT_EQ(w.repaired_by_full_check(), "0");
     }},
    {"AListedFileInTheLauncherOwnPlacesIsRefusedBeforeAnyDownload", [](World&) {},
     [](World& w) {
         for (const char* place :
              {"instances/c1/main/options.txt", "instances/other/main/x.jar", "cache/hashes.json",
               "runtimes/jre/bin/java", "instances/c1/manifest.json", "config/settings.json", "assets/objects/aa/x"}) {
             w.more_libraries = {{place, "a library's bytes"}};
             w.publish();
             const CmdResult r = w.run("sync_and_verify");
             EXPECT_EQ(r.exit_code, 1) << place;
             EXPECT_EQ(r.err, fmt::format("небезопасный путь: {}\n", place));
             EXPECT_EQ(w.requests_for(place), 0u) << place;
             EXPECT_EQ(w.requests_for("runtimes/jre/linux.tar.gz"), 0u) << place;
         }
     }},
    {"TwoListedFilesInOnePlaceAreRefused", [](World&) {},
     [](World& w) {
         const std::vector<std::pair<Listed, std::string>> cases = {
             {{"libraries/a/a.jar", "other bytes"}, "индекс называет libraries/a/a.jar дважды, с разным содержимым\n"},
             {{"./versions/1//client.jar", "other"},
              "индекс называет versions/1/client.jar дважды, с разным содержимым\n"},
             {{"libraries/a/a.jar/inner.jar", "x", std::nullopt, false},
              "индекс называет libraries/a/a.jar и файлом, и папкой\n"},
         };
         for (const auto& [lib, text] : cases) {
             w.more_libraries = {lib};
             w.publish();
             const CmdResult r = w.run("sync_and_verify");
             EXPECT_EQ(r.exit_code, 1) << lib.path;
             EXPECT_EQ(r.err, text);
             EXPECT_EQ(w.requests_for("runtimes/jre/linux.tar.gz"), 0u) << lib.path;
         }
         // The same file listed twice is one file.
         w.more_libraries = {w.library};
         w.publish();
         sync_ok(w);
     }},
    {"NamesAtTheLengthLimitInstall",
     [](World& w) {
         w.files = {{std::string(251, 'n') + ".txt", "long"}, {std::string(255, 'm'), "longest"}};
         w.more_libraries = {{"libraries/" + std::string(251, 'l') + ".jar", "long library"}};
     },
     [](World& w) {
         sync_ok(w);
         EXPECT_EQ(read_file_text(w.game_folder() / (std::string(251, 'n') + ".txt")), "long");
         EXPECT_EQ(read_file_text(w.game_folder() / std::string(255, 'm')), "longest");
         EXPECT_EQ(read_file_text(w.data / "libraries" / (std::string(251, 'l') + ".jar")), "long library");
     }},
    {"ObstaclesInTheLauncherStoresAreCleared",
     [](World& w) {
         write_file(w.data / "libraries/a/a.jar/left.txt", "a folder where the library goes");
         write_file(w.data / "versions", "a file where a folder goes");
         write_file(w.data / "guard/guard.bin/x", "x");
         write_file(w.data / ("assets/objects/" + World::asset_hash().substr(0, 2) + "/" + World::asset_hash() + "/x"),
                    "x");
         write_file(w.data / "assets/indexes/1.json/x", "x");
     },
     [](World& w) {
         sync_ok(w);
         EXPECT_EQ(read_file_text(w.data / "libraries/a/a.jar"), "library bytes");
         EXPECT_EQ(read_file_text(w.data / "versions/1/client.jar"), "client jar bytes");
         EXPECT_EQ(read_file_text(w.data / "guard/guard.bin"), "guard bytes");
         EXPECT_EQ(w.repaired_by_full_check(), "0");
     }},
    {"ObstaclesAtTheLauncherOwnFilesAreNamed", [](World&) {},
     [](World& w) {
         const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> places = {
             {"instances/c1/manifest.json", [](const fs::path& p) { write_file(p / "x", "x"); }},
             {"cache/hashes.json", [](const fs::path& p) { write_file(p / "x", "x"); }},
             {"runtimes/jre/.platform", [](const fs::path& p) { write_file(p / "x", "x"); }},
             {"instances/c1/main", [](const fs::path& p) { write_file(p, "a file"); }},
         };
         sync_ok(w);
         for (const auto& [rel, plant] : places) {
             const fs::path p = w.data / rel;
             std::error_code ec;
             fs::remove_all(p, ec);
             plant(p);
             sync_refused_naming(w, p.string());
             fs::remove_all(p, ec);
         }
         sync_ok(w);
     }},
    {"LeftoversOfAKilledRunGoAtTheNextSync",
     [](World& w) {
         w.files.push_back({"config/demo.cfg", "demo"});
         sync_ok(w);  // an installed runtime and instance
     },
     [](World& w) {
         const std::vector<std::string> left = {"instances/c1/manifest.json.4194999.1a2b3c.tmp",
                                                "cache/hashes.json.tmp",
                                                "cache/c1.index.json.4194999.9f.tmp",
                                                "runtimes/jre/.platform.4194999.77.tmp",
                                                "runtimes/jre.staging.old/bin/java",
                                                "runtimes/jre.staging/lib/x",
                                                "config/settings.json.tmp",
                                                ".orvalis-tmp-4194999.1",
                                                "instances/c1/main/config/.orvalis-tmp-4194999.2",
                                                "libraries/a/.orvalis-tmp-4194999.3"};
         for (const auto& rel : left) write_file(w.data / rel, "left by a killed run");
         fs::remove(w.game_folder() / "config/demo.cfg");
         fs::remove(w.data / "libraries/a/a.jar");
         sync_ok(w);
         for (const auto& rel : left) EXPECT_FALSE(fs::exists(w.data / rel)) << rel;
         EXPECT_FALSE(fs::exists(w.data / "runtimes/jre.staging.old"));
         EXPECT_FALSE(fs::exists(w.data / "runtimes/jre.staging"));
         EXPECT_EQ(read_file_text(w.game_folder() / "config/demo.cfg"), "demo");
     }},
    {"LinksOnTheWayIntoTheStoresAreReplacedNotReadThrough",
     [](World& w) {
         sync_ok(w);
         // Folders of the stores swapped for links to places outside that
         // hold files of the very bytes the documents list.
         write_file(w.outside / "lib/a.jar", "library bytes");
         write_file(w.outside / "jre-bin/java", "#!/bin/sh\necho java\n");
         fs::remove_all(w.data / "libraries/a");
         fs::create_directory_symlink(w.outside / "lib", w.data / "libraries/a");
         fs::remove_all(w.data / "runtimes/jre/bin");
         fs::create_directory_symlink(w.outside / "jre-bin", w.data / "runtimes/jre/bin");
     },
     [](World& w) {
         sync_ok(w);
         EXPECT_TRUE(is_real_folder(w.data / "libraries/a"));
         EXPECT_TRUE(is_plain_file(w.data / "libraries/a/a.jar"));
         EXPECT_EQ(read_file_text(w.data / "libraries/a/a.jar"), "library bytes");
         EXPECT_TRUE(is_real_folder(w.data / "runtimes/jre/bin"));
         EXPECT_TRUE(is_plain_file(w.data / "runtimes/jre/bin/java"));
         EXPECT_EQ(w.repaired_by_full_check(), "0");
     }},
    {"ALinkAtALauncherFolderIsNeverWrittenThrough",
     [](World& w) {
         sync_ok(w);
         for (const char* rel : {"cache", "runtimes"}) fs::create_directories(w.outside / "as" / rel);
     },
     [](World& w) {
         for (const char* rel : {"cache", "runtimes"}) {
             const fs::path p = w.data / rel;
             fs::remove_all(p);
             fs::create_directory_symlink(w.outside / "as" / rel, p);
             sync_refused_naming(w, p.string());
             EXPECT_TRUE(fs::is_empty(w.outside / "as" / rel)) << rel;
             fs::remove(p);
         }
         sync_ok(w);
         EXPECT_EQ(w.repaired_by_full_check(), "0");
     }},
};

// orvalis-cmd as an unprivileged user (the tests run as root, which reads
// every file): the data folder is that user's, so only a file it may not
// read stays unreadable.
constexpr const char* kNobody = "65534";

bool can_switch_user() {
    const CmdResult r = orvalis::test::run_cmd("/usr/bin/setpriv",
                                               {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"}, {});
    return r.exit_code == 0;
}

CmdResult run_as_nobody(const World& w, std::string_view command) {
    return orvalis::test::run_cmd("/usr/bin/setpriv",
                                  {fmt::format("--reuid={}", kNobody), fmt::format("--regid={}", kNobody),
                                   "--clear-groups", (fs::path(ORVALIS_BINARY_DIR) / "bin/orvalis-cmd").string(),
                                   std::string(command), fmt::format(R"({{"clientId":"{}"}})", kClient)},
                                  {{"TARVEX_DATA_DIR", w.data.string()},
                                   {"TARVEX_BASE_URL", w.server->base_url()},
                                   {"HOME", w.data.string()},
                                   {"LANG", "C"},
                                   {"PATH", "/usr/bin:/bin"}});
}

void give_to_nobody(const fs::path& dir) {
    const auto id = static_cast<uid_t>(std::stoul(kNobody));
    ASSERT_EQ(::lchown(dir.c_str(), id, id), 0) << dir;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        ASSERT_EQ(::lchown(it->path().c_str(), id, id), 0) << it->path();
}

// A player's file the sync may not read, under a rule that keeps it: the
// sync ends with a text that names the file, and the file is untouched.
TEST(UnreadablePlayerFile, TheSyncNamesItAndLeavesIt) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    if (::geteuid() != 0 || !can_switch_user()) GTEST_SKIP() << "setpriv cannot run orvalis-cmd as another user here";
    World w;
    w.sync_rules = R"([{"path": "saves/**", "mode": "ignore"}])";
    w.publish();
    ASSERT_TRUE(w.server->running()) << w.server->error();
    sync_ok(w);
    // The temporary folder is the test's own; the other user must pass through it.
    fs::permissions(w.tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path secret = w.game_folder() / "saves/world/secret.dat";
    write_file(secret, "the player's own");
    give_to_nobody(w.data);
    if (HasFatalFailure()) return;
    ASSERT_EQ(::lchown(secret.c_str(), 0, 0), 0);
    fs::permissions(secret, fs::perms::none);

    const CmdResult r = run_as_nobody(w, "sync_and_verify");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.err.find(secret.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::strerror(EACCES)), std::string::npos) << r.err;
    fs::permissions(secret, fs::perms::owner_read);
    EXPECT_EQ(read_file_text(secret), "the player's own");
}

class DataFolder : public ::testing::TestWithParam<WorldRow> {};

TEST_P(DataFolder, NothingLandsWhereAnotherFileBelongsAndNothingOutsideChanges) { run_world_row(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, DataFolder, ::testing::ValuesIn(kRows), row_name);

// A data folder on a small disk of its own.
class SmallDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
        fs::create_directories(w.data);
        if (::mount("tmpfs", w.data.c_str(), "tmpfs", 0, "size=8m") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount2(w.data.c_str(), MNT_DETACH);
    }
    std::uint64_t free_bytes() const {
        struct statvfs s {};
        ::statvfs(w.data.c_str(), &s);
        return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
    }
    World w;
    bool mounted = false;
};

// A signed runtime archive whose entry fills the disk: the unpack fails, its
// staging folder goes with it, and the next sync fails the same way instead
// of at the index download.
TEST_F(SmallDisk, AnUnpackThatFillsTheDiskLeavesItAsItFoundIt) {
    w.runtime_listed_extra = {{"lib/huge", std::string(16u << 20, '\0')}};
    w.publish();
    ASSERT_TRUE(w.server->running()) << w.server->error();
    const CmdResult first = w.run("sync_and_verify");
    ASSERT_EQ(first.exit_code, 1);
    EXPECT_NE(first.err.find("No space left on device"), std::string::npos) << first.err;
    EXPECT_FALSE(fs::exists(w.data / "runtimes/jre.staging"));
    const CmdResult second = w.run("sync_and_verify");
    EXPECT_EQ(second.err, first.err);
}

// A disk that fills during a sync: the failure names the file below the data
// folder and what was being done, in the player's words, and never reads as
// a network one.
TEST_F(SmallDisk, AFullDiskNamesTheFileAndWhatWasBeingDone) {
    w.publish();
    ASSERT_TRUE(w.server->running()) << w.server->error();
    sync_ok(w);
    // What the next sync must write again, of no size a document states (a
    // listed size is weighed against the free space before anything is
    // fetched).
    for (const char* missing : {"assets/indexes/1.json", "instances/c1/manifest.json"}) {
        SCOPED_TRACE(missing);
        fs::remove(w.data / missing);
        {
            // Fills the disk to its last block; removed after the row.
            std::string chunk(64 * 1024, 'x');
            std::FILE* f = std::fopen((w.data / "filler").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
            }
            std::fclose(f);
        }
        ASSERT_LT(free_bytes(), 64u * 1024);
        const CmdResult r = w.run("sync_and_verify");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(fmt::format("не удалось записать {}: нет места на диске", missing)), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("сеть"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("os error"), std::string::npos) << r.err;
        fs::remove(w.data / "filler");
        sync_ok(w);
    }
}

// A staging folder a killed unpack left on a full disk goes before the sync
// writes anything else.
TEST_F(SmallDisk, AStagingFolderLeftOnAFullDiskIsRemovedFirst) {
    w.publish();
    ASSERT_TRUE(w.server->running()) << w.server->error();
    fs::create_directories(w.data / "runtimes/jre.staging");
    {
        std::string chunk(1 << 20, 'x');
        std::FILE* f = std::fopen((w.data / "runtimes/jre.staging/huge").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
        }
        std::fclose(f);
    }
    ASSERT_LT(free_bytes(), 64u * 1024);
    sync_ok(w);
    EXPECT_FALSE(fs::exists(w.data / "runtimes/jre.staging"));
    EXPECT_EQ(w.repaired_by_full_check(), "0");
}

}  // namespace
