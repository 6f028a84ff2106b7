// Links planted at the folders of the data folder's layout, and what killed
// runs leave there, met by orvalis-cmd against a loopback community-server:
// every command either refuses with a text naming the place or replaces the
// link by a real folder, nothing is read, written or removed through a link,
// and nothing outside the data folder changes.

#include "hostile_world.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace planted_links {

namespace fs = std::filesystem;
using namespace orvalis::test::hostile;
using orvalis::test::CmdResult;
using orvalis::testing::read_file_text;
using orvalis::testing::write_file;

// Takes the JSON argument that w.run has no parameter for. Each call is a process of its own, so
// one command hands state to the next through the data folder and the server alone. HOME is the
// data folder too, so what a command puts below HOME lands where the test lets things change.
CmdResult call(const World& w, std::string_view command, std::string_view args) {
    return orvalis::test::run_cmd(fs::path(ORVALIS_BINARY_DIR) / "bin/orvalis-cmd",
                                  {std::string(command), std::string(args)},
                                  {{"TARVEX_DATA_DIR", w.data.string()},
                                   {"TARVEX_BASE_URL", w.server->base_url()},
                                   {"HOME", w.data.string()},
                                   {"LANG", "C"},
                                   {"PATH", "/usr/bin:/bin"}});
}

// ASSERT_EQ returns from this helper alone: the caller goes on after a failed sync, and the test
// body has to ask HasFatalFailure before it builds on the result.
void sync_ok(const World& w) {
    const CmdResult r = w.run("sync_and_verify");
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// `place` as the texts name it: below the data folder.
std::string shown(const fs::path& place) {
    const std::string text = place.string();
    // The first "/data/" counts, and the 6 is its length: "/tmp/x/data/instances/c1/main" becomes
    // "instances/c1/main". A path without it is returned whole.
    const auto at = text.find("/data/");
    return at == std::string::npos ? text : text.substr(at + 6);
}

// The command fails with a text that names `place`.
void refused_naming(const CmdResult& r, const fs::path& place, std::string_view what) {
    // EXPECT, not ASSERT, so that a row with several commands reports each one that did not
    // refuse; `what` tells them apart.
    EXPECT_EQ(r.exit_code, 1) << what << ": " << r.out;
    EXPECT_NE(r.err.find(shown(place)), std::string::npos) << what << ": " << r.err;
}

// Moves the folder `rel` of the data folder to `to` outside and leaves a link to it in its place.
void swap_for_link(const World& w, std::string_view rel, const fs::path& to) {
    const fs::path at = w.data / rel;
    // rename does not create the folders above its target, so these come first.
    fs::create_directories(to.parent_path());
    // An existing folder keeps its contents behind the link, so a command that followed it would
    // find everything in order. Without one an empty target is made, so that the link does not
    // dangle.
    if (fs::exists(at)) fs::rename(at, to);
    else fs::create_directories(to);
    // Needed where nothing was moved: for "cache/banners" the folder `cache` may not exist yet,
    // and the link could not be created.
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(to, at);
}

constexpr std::string_view kSupportArgs = R"({"clientId":"c1","console":["a line"],"stamp":"s"})";
constexpr std::string_view kLeftover = ".orvalis-tmp-4194999.1";

// `arrange` runs before the snapshot of the outside and `act` after it: what `arrange` plants
// there is part of the expected state, and a change during `act` fails the row.
struct Row {
    const char* name;
    std::function<void(World&)> arrange;
    std::function<void(World&)> act;
};

// Found by argument-dependent lookup, so it has to stay in the namespace of Row. Without it
// GoogleTest would print the raw bytes of the struct.
void PrintTo(const Row& r, std::ostream* out) { *out << r.name; }

const Row kRows[] = {
    {"ALinkAtTheGameFolderIsRefusedBeforeAnythingIsWritten",
     [](World& w) {
         sync_ok(w);
         swap_for_link(w, "instances/c1/main", w.outside / "game");
         // The player's own files there, one of them a name the index lists.
         write_file(w.outside / "game/options.txt", "the player's own options");
         // No listed name: a sync that cleared unknown files through the link would remove this
         // one, and one that wrote listed files would overwrite options.txt. The snapshot shows
         // either.
         write_file(w.outside / "game/world.dat", "the player's world");
     },
     [](World& w) {
         for (const char* command : {"sync_and_verify", "verify_files_full"})
             refused_naming(w.run(command), w.game_folder(), command);
         // is_symlink looks at the link itself; fs::exists would follow it and hold for a real
         // folder as well.
         EXPECT_TRUE(fs::is_symlink(w.game_folder())) << "refused, not replaced";
     }},
    {"ALinkAtInstancesIsRefusedByEveryCommandThatGoesThere",
     [](World& w) {
         sync_ok(w);
         swap_for_link(w, "instances", w.outside / "instances");
         // Gives delete_instance below a real target: if it went through the link, this world
         // would be gone from the snapshot.
         write_file(w.outside / "instances/other/main/saves/w.dat", "another instance's world");
         write_file(w.outside / "instances/c1/main/logs/latest.log", "a log outside");
     },
     [](World& w) {
         const fs::path place = w.data / "instances";
         refused_naming(w.run("sync_and_verify"), place, "sync");
         refused_naming(call(w, "delete_instance", R"({"clientId":"other"})"), place, "delete_instance");
         // An empty keep list spares no instance, so the refusal has to come from the link and not
         // from there being nothing to clear.
         refused_naming(call(w, "cleanup_stale_files", R"({"keep":[]})"), place, "cleanup_stale_files");
         refused_naming(call(w, "get_instance_info", "{}"), place, "get_instance_info");
         // The launch reads no manifest through the link.
         refused_naming(call(w, "launch", R"({"clientId":"c1"})"), place, "launch");
         // The archive is made, without a log read through the link.
         const CmdResult support = call(w, "collect_support", kSupportArgs);
         // Unlike the commands above, this one has to succeed; the output is worth searching only
         // if it did.
         ASSERT_EQ(support.exit_code, 0) << support.err;
         EXPECT_EQ(support.out.find("latest.log"), std::string::npos) << support.out;
     }},
    {"ALinkAtCacheIsNeitherListedNorCleared",
     [](World& w) {
         sync_ok(w);
         swap_for_link(w, "cache", w.outside / "cache");
         write_file(w.outside / "cache/webview2/setup.exe", "the player's own installer");
     },
     [](World& w) {
         const fs::path place = w.data / "cache";
         // The link is refused for the mere listing too, though c1 itself is on the keep list.
         refused_naming(call(w, "get_stale_files", R"({"keep":["c1"]})"), place, "get_stale_files");
         refused_naming(call(w, "cleanup_stale_files", R"({"keep":["c1"]})"), place, "cleanup_stale_files");
         refused_naming(w.run("sync_and_verify"), place, "sync");
     }},
    {"ALinkAtARuntimeFolderIsReplacedByARealOne",
     [](World& w) {
         sync_ok(w);
         // The whole runtime moves along, so a check that followed the link would find every file
         // right and leave the link in place.
         swap_for_link(w, "runtimes/jre", w.outside / "jre");
     },
     [](World& w) {
         sync_ok(w);
         EXPECT_TRUE(is_real_folder(w.data / "runtimes/jre"));
         EXPECT_TRUE(is_plain_file(w.data / "runtimes/jre/bin/java"));
         EXPECT_TRUE(is_plain_file(w.data / "runtimes/jre/.manifest.json"));
         // A second sync over the new folder has to succeed as well, and the full check then finds
         // nothing left to repair.
         sync_ok(w);
         EXPECT_EQ(w.repaired_by_full_check(), "0");
     }},
    {"ALinkAtTheSupportFolderIsRefused", [](World& w) { swap_for_link(w, "support", w.outside / "support"); },
     [](World& w) {
         refused_naming(call(w, "collect_support", kSupportArgs), w.data / "support", "collect_support");
         refused_naming(call(w, "open_support_folder", "{}"), w.data / "support", "open_support_folder");
     }},
    {"ALinkAtConfigIsNeverReadOrWrittenThrough",
     [](World& w) {
         // `config` leads into a second data folder with pins and a store of its own.
         write_file(w.outside / "second/config/settings.json", R"({"pinned":["theirs"]})");
         write_file(w.outside / "second/config/session.bin", std::string(64, 's'));
         // This row has run no command yet, and the link needs its parent folder.
         fs::create_directories(w.data);
         fs::create_directory_symlink(w.outside / "second/config", w.data / "config");
     },
     [](World& w) {
         const CmdResult pins = call(w, "get_pinned", "{}");
         ASSERT_EQ(pins.exit_code, 0) << pins.err;
         // Reading does not refuse: a linked `config` counts as one without pins. An output with
         // "theirs" would mean the settings were read through the link.
         EXPECT_EQ(pins.out, "[]\n");
         refused_naming(call(w, "toggle_pinned", R"({"clientId":"c1"})"), w.data / "config", "toggle_pinned");
         // The text has to name the store inside the folder here, where toggle_pinned names the
         // folder.
         refused_naming(call(w, "auth_logout", "{}"), w.data / "config/session.bin", "auth_logout");
         const CmdResult accounts = call(w, "list_accounts", "{}");
         EXPECT_EQ(accounts.out.find("theirs"), std::string::npos) << accounts.out;
     }},
    {"ALinkAtTheSessionStoreIsNoStore",
     [](World& w) {
         // `config` is a real folder in this row and only the store is a link, so logout succeeds
         // where the row above expects a refusal.
         fs::create_directories(w.data / "config");
         fs::create_symlink(w.outside / "victim.txt", w.data / "config/session.bin");
     },
     [](World& w) {
         const CmdResult accounts = call(w, "list_accounts", "{}");
         EXPECT_EQ(accounts.exit_code, 0) << accounts.err;
         EXPECT_EQ(accounts.out, "[]\n");
         const CmdResult logout = call(w, "auth_logout", "{}");
         EXPECT_EQ(logout.exit_code, 0) << logout.err;
     }},
    {"ALinkAtTheBannerFolderIsReplacedByARealOne",
     [](World& w) {
         w.serve_file("clients/c1/banner.png", "banner bytes");
         swap_for_link(w, "cache/banners", w.outside / "banners");
         write_file(w.outside / "banners/kept.png", "a picture outside");
     },
     [](World& w) {
         const CmdResult r = call(w, "get_banner", R"({"clientId":"c1","path":"clients/c1/banner.png"})");
         ASSERT_EQ(r.exit_code, 0) << r.err;
         EXPECT_NE(r.out.find("data:image/png;base64,"), std::string::npos) << r.out;
         EXPECT_TRUE(is_real_folder(w.data / "cache/banners"));
         // The new folder holds something, so the banner was stored there and not just returned;
         // kept.png outside is left to the snapshot.
         EXPECT_FALSE(fs::is_empty(w.data / "cache/banners"));
     }},
    {"ACodeFileThatIsALinkToAMatchingCopyIsReplacedByTheRealFile",
     [](World& w) {
         sync_ok(w);
         // Links to copies outside with exactly the listed bytes: whoever
         // owns them could change them after the check.
         for (const Listed* code : {&w.library, &w.client_jar, &w.guard}) {
             const fs::path copy = w.outside / "copies" / code->path;
             write_file(copy, code->data);
             // The synced file has to go first, since create_symlink fails on a name that is
             // taken.
             fs::remove(w.data / code->path);
             fs::create_symlink(copy, w.data / code->path);
         }
     },
     [](World& w) {
         sync_ok(w);
         for (const Listed* code : {&w.library, &w.client_jar, &w.guard}) {
             EXPECT_TRUE(is_plain_file(w.data / code->path)) << code->path;
             // Reading follows links and would pass on the planted copy too; only together with
             // is_plain_file does it show that the real file is back.
             EXPECT_EQ(read_file_text(w.data / code->path), code->data) << code->path;
         }
         EXPECT_EQ(w.repaired_by_full_check(), "0");
     }},
    {"AManifestBehindALinkAtInstancesDatesNoIndex",
     [](World& w) {
         sync_ok(w);
         swap_for_link(w, "instances", w.outside / "instances");
         // A manifest there, dated after the index the server gives: read
         // through the link, it would refuse that index as a replay.
         write_file(w.outside / "instances/c1/manifest.json", R"({"generatedAt": "2026-12-10T00:00:00Z"})");
     },
     [](World& w) {
         const CmdResult r = call(w, "get_features", R"({"clientId":"c1"})");
         EXPECT_EQ(r.exit_code, 0) << r.err;
         // get_features succeeds despite the linked `instances`, and the manifest's later date
         // must not turn up in its error text.
         EXPECT_EQ(r.err.find("2026-12-10"), std::string::npos) << r.err;
     }},
    {"AListedModJarThatIsALinkToAMatchingCopyIsReplacedByTheRealFile",
     [](World& w) {
         w.files.push_back({"mods/m.jar", "mod jar bytes"});
         // The test published before this file was listed, so the index has to be published again
         // for the sync to install it.
         w.publish();
         sync_ok(w);
         const fs::path copy = w.outside / "copies/m.jar";
         write_file(copy, "mod jar bytes");
         fs::remove(w.game_folder() / "mods/m.jar");
         fs::create_symlink(copy, w.game_folder() / "mods/m.jar");
     },
     [](World& w) {
         sync_ok(w);
         EXPECT_TRUE(is_plain_file(w.game_folder() / "mods/m.jar"));
         EXPECT_EQ(read_file_text(w.game_folder() / "mods/m.jar"), "mod jar bytes");
         EXPECT_EQ(w.repaired_by_full_check(), "0");
         // A link planted after a sync is replaced by the full check too.
         fs::remove(w.game_folder() / "mods/m.jar");
         fs::create_symlink(w.outside / "copies/m.jar", w.game_folder() / "mods/m.jar");
         // Exactly the one planted link is counted as repaired, after "0" for the untouched state
         // just before.
         EXPECT_EQ(w.repaired_by_full_check(), "1");
         EXPECT_TRUE(is_plain_file(w.game_folder() / "mods/m.jar"));
     }},
    {"LeftoversGoWithTheNextRunOfTheCommandThatWritesThere",
     [](World& w) {
         sync_ok(w);
         w.serve_file("clients/c1/banner.png", "banner bytes");
         // Each folder is cleaned by another command, so `act` runs them one by one and checks
         // after each only the folder it writes to.
         for (const char* folder : {"assets/indexes", "cache/banners", "support"})
             write_file(w.data / folder / kLeftover, "left by a killed run");
     },
     [](World& w) {
         sync_ok(w);
         EXPECT_FALSE(fs::exists(w.data / "assets/indexes" / kLeftover));
         ASSERT_EQ(call(w, "get_banner", R"({"clientId":"c1","path":"clients/c1/banner.png"})").exit_code, 0);
         EXPECT_FALSE(fs::exists(w.data / "cache/banners" / kLeftover));
         ASSERT_EQ(call(w, "collect_support", kSupportArgs).exit_code, 0);
         EXPECT_FALSE(fs::exists(w.data / "support" / kLeftover));
     }},
};

class PlantedLinks : public ::testing::TestWithParam<Row> {};

TEST_P(PlantedLinks, NothingIsReachedThroughALinkAndNothingOutsideChanges) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    const Row& row = GetParam();
    World w;
    w.publish();
    ASSERT_TRUE(w.server->running()) << w.server->error();
    row.arrange(w);
    // A failed ASSERT inside `arrange` does not end this test by itself; without this line `act`
    // would run on a half-built state.
    if (HasFatalFailure()) return;
    w.publish();
    // The listed paths are left out: the data folder may change, and the server's log may grow
    // with the requests. w.outside is not among them, so the planted targets are compared.
    const auto outside = [&] { return snapshot(w.tmp.path(), {w.data, w.elsewhere, w.root, w.server->log_path()}); };
    const auto before = outside();
    row.act(w);
    // Reached even if an ASSERT in `act` failed, since that leaves only the lambda or helper it
    // stands in.
    EXPECT_EQ(outside(), before) << "only the data folder may change";
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, PlantedLinks, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace planted_links
