// Hostile indexes and broken earlier runs, synced through orvalis-cmd against
// a loopback community-server that signs with the development key: every
// listed file lands where the index says, verified, never through a link,
// and nothing outside the data folder is touched.

#include "hostile_world.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orvalis::test::hostile;
using orvalis::test::CmdResult;

// `check` runs after each sync and once more after the full verification, so it has to hold
// however often it is repeated. It gets a const World and should only look at the disk and the
// request log.
struct Case {
    const char* name;
    // The index, the server's faults and what an earlier run or a planted link left.
    std::function<void(World&)> arrange;
    // Empty: the sync succeeds; else its exact error text.
    std::string refusal;
    // The files on disk after the first sync.
    std::function<void(const World&)> check;
    // Syncs run in a row before the full verification, each held to the same result. With 3, a row
    // shows that an already synced folder stays as it is.
    int syncs = 1;
};

// gtest names a failing row by this rather than by its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Appended to the refused path, giving for example "небезопасный путь: guard/guard.bin (нет
// sha256)". The leading space counts, because the whole error text is compared.
const std::string kWasCode = " (нет sha256)";

// A code file the server would answer with other bytes, listed without a usable digest.
std::function<void(World&)> code_without_digest(Listed World::*file, std::string digest) {
    // Both captures are copies, since the lambda sits in the table long after this call has
    // returned. The member pointer picks the file in a World that does not exist yet. An empty
    // digest still sets the optional, so the index lists "" and not the hash of the data.
    return [file, digest](World& w) {
        (w.*file).sha256 = digest;
        // Doubled braces come out single: for the guard this gives {"/dl/guard/guard.bin":
        // {"wrongBytes": true}}.
        w.faults = fmt::format(R"({{"/dl/{}": {{"wrongBytes": true}}}})", (w.*file).path);
    };
}

// A missing file alone could also mean a download that was thrown away. Zero requests show that
// the refusal came before any fetch. `rel` is resolved below the data folder, so rows about
// instance files, which live under the game folder, check for themselves.
void expect_code_absent(const World& w, std::string_view rel) {
    EXPECT_FALSE(fs::exists(w.data / fs::path(rel))) << rel;
    EXPECT_EQ(w.requests_for(rel), 0u) << rel << " was requested";
}

// The rows append `kWasCode` while this array is initialised, so that constant has to stay defined
// above it.
const Case kCases[] = {
    {"DotAndEmptySegmentsNameTheScannedFile",
     [](World& w) {
         w.sync_rules = R"([{"path": "**", "mode": "verify"}])";
         // `served_name` drops "." and empty segments, so both a.cfg entries are written to one
         // served file and "second" is what remains. Their order matters: the bytes match the
         // digest of the later entry alone.
         w.files = {{"config/./demo.cfg", "demo=1\n"},
                    {"config//other.cfg", "other=2\n"},
                    // two spellings of one file: the later entry counts
                    {"./config/a.cfg", "first"},
                    {"config/a.cfg", "second"}};
     },
     "",
     [](const World& w) {
         EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "config/demo.cfg"), "demo=1\n");
         EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "config/other.cfg"), "other=2\n");
         EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "config/a.cfg"), "second");
     },
     3},
    {"GuardWithoutDigestIsRefused", code_without_digest(&World::guard, ""),
     "небезопасный путь: guard/guard.bin" + kWasCode, [](const World& w) { expect_code_absent(w, "guard/guard.bin"); }},
    {"ClientJarWithoutDigestIsRefused", code_without_digest(&World::client_jar, ""),
     "небезопасный путь: versions/1/client.jar" + kWasCode,
     [](const World& w) { expect_code_absent(w, "versions/1/client.jar"); }},
    {"LibraryWithMalformedDigestIsRefused", code_without_digest(&World::library, std::string(63, 'a') + "g"),
     "небезопасный путь: libraries/a/a.jar" + kWasCode,
     [](const World& w) { expect_code_absent(w, "libraries/a/a.jar"); }},
    {"InstanceJarWithoutDigestIsRefused",
     [](World& w) {
         // The upper-case extension checks that a jar is recognised whatever its case.
         w.files.push_back({"mods/extra.JAR", "mod bytes", ""});
         w.faults = R"({"/dl/clients/c1/main/mods/extra.JAR": {"wrongBytes": true}})";
     },
     "небезопасный путь: mods/extra.JAR" + kWasCode,
     [](const World& w) {
         EXPECT_FALSE(fs::exists(w.game_folder() / "mods/extra.JAR"));
         EXPECT_EQ(w.requests_for("clients/c1/main/mods/extra.JAR"), 0u);
     }},
    {"NativeGameBinaryWithoutDigestIsRefused",
     [](World& w) {
         w.game = "hytale";
         // The index text puts this straight after the game's name, hence the leading comma. The
         // binary is spelled "bin/./game" but listed as "bin/game", so the two match only once the
         // path is normalised.
         w.launch = R"(, "launch": {"binary": "bin/./game", "args": []})";
         w.with_version = false;
         w.files.push_back({"bin/game", "#!/bin/sh\n", ""});
         w.faults = R"({"/dl/clients/c1/main/bin/game": {"wrongBytes": true}})";
     },
     "небезопасный путь: bin/game" + kWasCode,
     [](const World& w) {
         EXPECT_FALSE(fs::exists(w.game_folder() / "bin/game"));
         EXPECT_EQ(w.requests_for("clients/c1/main/bin/game"), 0u);
     }},
    {"AFileTheIndexTurnsIntoAFolder",
     [](World& w) {
         w.files = {{"servers.dat", "v1 list"}};
         // The first version is published and synced here, so the test's own publish reuses the
         // running server and the next sync meets a real servers.dat file.
         w.publish();
         ASSERT_TRUE(w.server->running()) << w.server->error();
         ASSERT_EQ(w.run("sync_and_verify").exit_code, 0);
         ASSERT_TRUE(is_plain_file(w.game_folder() / "servers.dat"));
         // Publishing writes files but does not remove old ones. Left in place, this file would
         // block the servers.dat folder that inner.dat needs on the server.
         fs::remove(w.root / "dl/clients/c1/main/servers.dat");
         w.files = {{"servers.dat/inner.dat", "v2 list"}};
     },
     "",
     [](const World& w) {
         EXPECT_TRUE(is_real_folder(w.game_folder() / "servers.dat"));
         EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "servers.dat/inner.dat"), "v2 list");
     }},
    {"AFolderWhereTheIndexListsAFile",
     [](World& w) {
         w.files.push_back({"config/demo.cfg", "demo=1\n"});
         // The folder is not empty, so removing it takes more than a single rmdir.
         orvalis::testing::write_file(w.game_folder() / "config/demo.cfg/old/x.txt", "left by an old version");
     },
     "",
     [](const World& w) {
         EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "config/demo.cfg"), "demo=1\n");
         EXPECT_TRUE(is_plain_file(w.game_folder() / "config/demo.cfg"));
     }},
    {"AnEntryTheRulesKeepStandsInTheWay",
     [](World& w) {
         // The listed saves/level.dat needs a folder where the player's file stands, and the
         // "once" rule keeps that file. The sync therefore has to fail and leave it unchanged.
         w.sync_rules = R"([{"path": "saves", "mode": "once"}])";
         w.files.push_back({"saves/level.dat", "level"});
         orvalis::testing::write_file(w.game_folder() / "saves", "the player's");
     },
     "нельзя разместить saves/level.dat: на его месте saves, а syncRules не дают его удалить",
     [](const World& w) { EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "saves"), "the player's"); }},
    {"NamesWithUrlCharactersArriveUnderTheirOwnNames",
     [](World& w) {
         w.files = {{"notes#1.txt", "hash"},
                    {"what?.txt", "query"},
                    {"100%.txt", "percent"},
                    {"a b+c;d=e.txt", "space"},
                    {"моды/ж.txt", "cyrillic"}};
     },
     "",
     [](const World& w) {
         for (const auto& [name, data] : std::map<std::string, std::string>{{"notes#1.txt", "hash"},
                                                                            {"what?.txt", "query"},
                                                                            {"100%.txt", "percent"},
                                                                            {"a b+c;d=e.txt", "space"},
                                                                            {"моды/ж.txt", "cyrillic"}})
             EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / name), data) << name;
         // The name a request would be cut to if "#" were sent unescaped and taken as the start of
         // a fragment.
         EXPECT_FALSE(fs::exists(w.game_folder() / "notes"));
     }},
    {"LinksPlantedAtTemporaryNamesAreNotFollowed",
     [](World& w) {
         w.files.push_back({"config/demo.cfg", "demo=1\n"});
         fs::create_directories(w.data / "libraries/a");
         fs::create_symlink(w.outside / "victim.txt", w.data / "libraries/a/a.jar.part");
         fs::create_directories(w.game_folder() / "config");
         // Writing through either link would change victim.txt, which the comparison of the
         // outside snapshots at the end of the test would show.
         fs::create_symlink(w.outside / "victim.txt", w.game_folder() / "config/demo.cfg.part");
     },
     "",
     [](const World& w) {
         EXPECT_TRUE(is_plain_file(w.data / "libraries/a/a.jar"));
         EXPECT_EQ(orvalis::testing::read_file_text(w.data / "libraries/a/a.jar"), "library bytes");
         EXPECT_TRUE(is_plain_file(w.game_folder() / "config/demo.cfg"));
         // Not a name the sync writes to: whatever stands there stays.
         EXPECT_TRUE(fs::is_symlink(w.data / "libraries/a/a.jar.part"));
     }},
    {"ALinkWhereTheIndexExpectsAFolderIsReplaced",
     [](World& w) {
         w.files.push_back({"config/demo.cfg", "demo=1\n"});
         fs::create_directories(w.game_folder());
         // This link is inside the game folder and must give way to a real folder. If it were
         // followed, demo.cfg would turn up in outside/folder and alter the snapshot.
         fs::create_directory_symlink(w.outside / "folder", w.game_folder() / "config");
     },
     "",
     [](const World& w) {
         EXPECT_TRUE(is_real_folder(w.game_folder() / "config"));
         EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "config/demo.cfg"), "demo=1\n");
     }},
    {"ALinkedInstanceFolderIsFollowed",
     [](World& w) {
         w.files.push_back({"config/demo.cfg", "demo=1\n"});
         fs::create_directories(w.data / "instances");
         // Here the link is the instance folder itself, above the game folder, and it is kept. The
         // snapshot skips `elsewhere`, so files arriving there do not count as a change outside.
         fs::create_directory_symlink(w.elsewhere, w.data / "instances/c1");
     },
     "",
     [](const World& w) {
         EXPECT_TRUE(fs::is_symlink(w.data / "instances/c1"));
         EXPECT_EQ(orvalis::testing::read_file_text(w.elsewhere / "main/config/demo.cfg"), "demo=1\n");
     }},
};

class HostileIndex : public ::testing::TestWithParam<Case> {};

TEST_P(HostileIndex, LandsEveryListedFileOrRefusesAndASecondSyncRepairsNothing) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    const Case& c = GetParam();
    World w;
    c.arrange(w);
    // An ASSERT inside `arrange` leaves only that lambda, so the test has to stop here itself.
    if (HasFatalFailure()) return;
    w.publish();
    ASSERT_TRUE(w.server->running()) << w.server->error();
    // Taken after publishing, because the server's folder lies in the same temporary tree and is
    // part of the snapshot. The server's log is left out, as it grows with requests.
    const auto before = w.outside_data();

    for (int i = 0; i < c.syncs; ++i) {
        const CmdResult r = w.run("sync_and_verify");
        if (c.refusal.empty()) {
            ASSERT_EQ(r.exit_code, 0) << "sync " << i + 1 << ": " << r.err;
            EXPECT_TRUE(r.out.starts_with(R"({"formatVersion":1,"clientId":"c1",)")) << r.out;
        } else {
            EXPECT_EQ(r.exit_code, 1) << r.out;
            EXPECT_EQ(r.err, c.refusal + "\n");
        }
        c.check(w);
    }
    // The full verification must agree with the syncs: nothing left to repair, or the same refusal
    // again.
    if (c.refusal.empty()) {
        EXPECT_EQ(w.repaired_by_full_check(), "0");
    } else {
        EXPECT_EQ(w.repaired_by_full_check(), "error: " + c.refusal + "\n");
    }
    // Repeated because the full verification may itself write to the data folder.
    c.check(w);
    EXPECT_EQ(w.outside_data(), before) << "only the data folder may change";
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HostileIndex, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
