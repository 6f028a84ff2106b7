/*
 * Tests how a game folder is scanned, compared with a published file index and turned into
 * downloads, removals and clearings, using real files in a temporary folder. Most tests plant
 * files, scan them into a map from key to digest, then hand that map with an index and the enabled
 * features to the planner. Planning writes nothing to disk; tests that need the effect of a plan
 * carry out its removals or clearings themselves through a root opened on the game folder. The
 * fixture's hash cache outlives a scan, so a second scan in the same test can take digests from
 * it. Folders named "outside" or "target" lie next to the game folder and show that links are not
 * followed.
 */
#include "verify/instance_files.hpp"

#include "crypto/hash.hpp"
#include "fsutil/root.hpp"
#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"
#include "verify/sync_rules.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::TempDir;
using testing::write_file;

// The same id is spelled out in game(), in the expected URLs and in the literal cache keys, so
// changing it here alone breaks all of those.
constexpr const char* kClient = "demo";

// Digest and size are computed from the content, so a file put with the same text is equal to its
// entry, and one with other text is different. Tests that need a malformed or capital digest
// overwrite it or build the entry by hand.
FileEntry listed(std::string path, std::string_view content, std::optional<std::string> feature = std::nullopt) {
    return {std::move(path), sha256_hex(content), content.size(), std::move(feature)};
}

// Keeps the order in which the map is walked, so comparing the result with a vector checks the key
// order as well as the set of keys.
std::vector<std::string> keys(const LocalFiles& files) {
    std::vector<std::string> out;
    for (const auto& [k, f] : files) out.emplace_back(k);
    return out;
}

// googletest builds a new fixture for each test, so every test starts with an empty cache and its
// own temporary folder. The game folder itself does not exist until a test puts a file or creates
// it.
class GameFolder : public ::testing::Test {
protected:
    fs::path game() const { return data_ / "instances/demo/main"; }
    void put(const std::string& rel, std::string_view content) { write_file(game() / rel, content); }

    // A failed scan is recorded as a test failure and then read as an empty map, so the test runs
    // on without touching a missing value. Listed sizes are not passed here; the test of unread
    // lengths calls the scan directly for that.
    LocalFiles scan(CheckDepth depth = CheckDepth::Quick) {
        auto r = scan_local_files(game(), cache_, depth, kClient);
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
        return r ? *r : LocalFiles{};
    }

    // The downloads (paths below the game folder) and the removals (keys) of one plan.
    struct Outcome {
        std::vector<std::string> downloads;
        std::vector<std::string> removals;
        // Compares both vectors element by element, so an expected outcome must name its paths in
        // the plan's own order.
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };
    // Scans afresh at Quick depth on each call, so files put since the last call are seen.
    // Clearings are not part of the outcome; tests about them call the planner directly.
    Outcome plan(const ClientIndex& index, const std::set<std::string>& enabled = {}) {
        const auto local = scan();
        auto p = plan_instance_files(index, enabled, kClient, game(), local);
        EXPECT_TRUE(p) << (p ? "" : p.error().text);
        Outcome out;
        if (!p) return out;
        // Cutting this prefix from "clients/demo/main/a/x.txt" leaves "a/x.txt". The URL is
        // percent-encoded, so the remainder equals the listed path only for names that need no
        // encoding.
        const std::string prefix = std::string("clients/") + kClient + "/main/";
        for (const auto& j : p->jobs) {
            EXPECT_EQ(j.url.substr(0, prefix.size()), prefix);
            out.downloads.push_back(j.url.substr(prefix.size()));
        }
        // Removals are full paths on disk, built from the real file name; they equal the keys only
        // where that name is UTF-8.
        for (const auto& r : p->removals) out.removals.push_back(r.lexically_relative(game()).generic_string());
        return out;
    }

    TempDir data_;
    HashCache cache_;
};

// The plan's removals made as the sync makes them: each file by its path
// below the game folder, through the rooted layer.
bool remove_planned(const fs::path& game, const std::vector<fs::path>& paths) {
    // Every path is first made relative to the game folder and checked, then removed through the
    // opened root. The first refusal or failure ends the loop with false, and files removed before
    // it stay removed.
    const Root root = Root::open(game).value();
    for (const auto& p : paths) {
        auto rel = checked_relative_path(p.lexically_relative(game).generic_string());
        if (!rel || !root.remove_file(*rel)) return false;
    }
    return true;
}

// Everything else in the index keeps its default, including the game, the launch member and the
// features. Rule order is kept, which matters because the last matching rule wins.
ClientIndex with_rules(std::vector<SyncRule> rules, std::vector<FileEntry> files) {
    ClientIndex index;
    index.profile.sync_rules = std::move(rules);
    index.files = std::move(files);
    return index;
}

// One folder serves all modes because planning changes nothing on disk. Under "once" the differing
// file is left alone and only the missing one is fetched; under "sync" both are fetched but the
// unlisted file stays; only "verify" also removes it.
TEST_F(GameFolder, ModeTable) {
    // Each listed file is missing, different or equal; extra.txt is not listed.
    const std::vector<FileEntry> files{listed("missing.txt", "m"), listed("different.txt", "index"),
                                       listed("equal.txt", "same")};
    put("different.txt", "local");
    put("equal.txt", "same");
    put("extra.txt", "player's");
    struct Case {
        SyncMode mode;
        Outcome want;
    };
    const Case cases[] = {
        {SyncMode::Verify, {{"different.txt", "missing.txt"}, {"extra.txt"}}},
        {SyncMode::Sync, {{"different.txt", "missing.txt"}, {}}},
        {SyncMode::Once, {{"missing.txt"}, {}}},
        {SyncMode::Ignore, {{}, {}}},
    };
    for (const auto& c : cases) {
        // A single "**" rule puts listed and unlisted files under the same mode. The enum value
        // indexes the name table, so the table must keep the enum's order.
        EXPECT_EQ(plan(with_rules({{"**", c.mode}}, files)), c.want) << kSyncModeNames[static_cast<int>(c.mode)];
    }
    // Without rules a listed file is under "verify" and an unlisted one under "sync".
    EXPECT_EQ(plan(with_rules({}, files)), (Outcome{{"different.txt", "missing.txt"}, {}}));
}

TEST_F(GameFolder, TheLastMatchingRuleDecides) {
    put("saves/world/level.dat", "save");
    put("logs/latest.log", "log");
    const std::vector<SyncRule> keep_saves{{"**", SyncMode::Verify}, {"saves/**", SyncMode::Ignore}};
    EXPECT_EQ(plan(with_rules(keep_saves, {})), (Outcome{{}, {"logs/latest.log"}}));
    const std::vector<SyncRule> reversed{{"saves/**", SyncMode::Ignore}, {"**", SyncMode::Verify}};
    EXPECT_EQ(plan(with_rules(reversed, {})), (Outcome{{}, {"logs/latest.log", "saves/world/level.dat"}}));

    const std::vector<CompiledSyncRule> compiled = compile_sync_rules(keep_saves).value();
    EXPECT_EQ(rule_mode(compiled, "saves\\w", SyncMode::Sync), SyncMode::Ignore) << "\\ read as /";
    EXPECT_EQ(rule_mode(compiled, "./saves/w", SyncMode::Sync), SyncMode::Verify) << "./ is not removed";
    EXPECT_EQ(rule_mode({}, "x", SyncMode::Once), SyncMode::Once);
}

// An entry of a disabled feature counts as if it were not in the index, even when the file on disk
// matches it. The file then gets the mode of an unlisted one: "sync" without rules, which keeps
// it, or whatever a matching rule says.
TEST_F(GameFolder, ListedFilesOfASwitchedOffFeatureAreLocalFiles) {
    put("mods/optifine.jar", "of");
    put("mods/minimap.jar", "mm");
    const std::vector<FileEntry> files{listed("mods/optifine.jar", "of", "optifine"),
                                       listed("mods/minimap.jar", "new", "minimap")};
    // Off and no rule covering it: it stays. On: it is listed and updated.
    EXPECT_EQ(plan(with_rules({}, files), {"minimap"}), (Outcome{{"mods/minimap.jar"}, {}}));
    // Off under a "verify" rule: deleted.
    EXPECT_EQ(plan(with_rules({{"mods/*", SyncMode::Verify}}, files), {"minimap"}),
              (Outcome{{"mods/minimap.jar"}, {"mods/optifine.jar"}}));
    EXPECT_EQ(plan(with_rules({{"mods/*", SyncMode::Verify}}, files), {}),
              (Outcome{{}, {"mods/minimap.jar", "mods/optifine.jar"}}));
}

// "a/x.txt" is listed second but planned first. "b.txt" is listed twice and gives one job, with
// the digest of the later content and its size of 5 bytes, not the 3 of "old".
TEST_F(GameFolder, JobsFollowThePathOrderAndTheLaterEntryOfAPath) {
    ClientIndex index = with_rules({}, {listed("b.txt", "old"), listed("a/x.txt", "x"), listed("b.txt", "newer")});
    const auto local = scan();
    auto p = plan_instance_files(index, {}, kClient, game(), local).value();
    ASSERT_EQ(p.jobs.size(), 2u);
    EXPECT_EQ(p.jobs[0].url, "clients/demo/main/a/x.txt");
    EXPECT_EQ(p.jobs[0].place.text(), "a/x.txt");
    EXPECT_EQ(p.jobs[1].url, "clients/demo/main/b.txt");
    EXPECT_EQ(p.jobs[1].sha256, sha256_hex("newer"));
    EXPECT_EQ(p.jobs[1].sha1, "");
    EXPECT_EQ(p.jobs[1].size, 5u);
    // The cache key carries the instance prefix, so it is the same key a later scan of this client
    // looks up for the file.
    EXPECT_EQ(p.jobs[0].cache_key, "instances/demo/main/a/x.txt");
    EXPECT_EQ(p.jobs[1].cache_key, "instances/demo/main/b.txt");
    // Present with the later entry's content: nothing to do.
    put("b.txt", "newer");
    put("a/x.txt", "x");
    EXPECT_EQ(plan(index), Outcome{});
}

std::string upper_case(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed because std::toupper has undefined behaviour for a
    // negative char. Digits pass through unchanged, so a hex digest keeps its length.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The file on disk has exactly the listed content, yet it is fetched again: the digests are
// compared as text, without folding case, and the scan yields lower-case hex.
TEST_F(GameFolder, DigestsCompareExactly) {
    put("options.txt", "o");
    FileEntry e = listed("options.txt", "o");
    e.sha256 = upper_case(e.sha256);
    EXPECT_EQ(plan(with_rules({}, {e})), (Outcome{{"options.txt"}, {}}));
}

// A fault comes back in place of a plan, even when a good rule or a good entry stands before the
// bad one. No jobs are handed over for the good part.
TEST_F(GameFolder, FaultsArriveBeforeAnythingIsPlanned) {
    const LocalFiles none;
    auto glob = plan_instance_files(with_rules({{"ok/**", SyncMode::Verify}, {"mods/[a-z", SyncMode::Verify}}, {}), {},
                                    kClient, game(), none);
    ASSERT_FALSE(glob);
    EXPECT_EQ(glob.error(), (PlanError{PlanError::Kind::BadGlob,
                                       "error parsing glob 'mods/[a-z': unclosed character class; missing ']'"}));
    // These climb out of the folder, start at the root, use a backslash, name a drive, climb out
    // after a first step down, or are empty. The message ends with the path as listed, so for the
    // empty one it ends after the colon and space.
    for (const char* bad : {"../escape.txt", "/abs", "mods\\x.jar", "C:x", "a/../../b", ""}) {
        auto r =
            plan_instance_files(with_rules({}, {listed("fine.txt", "f"), listed(bad, "x")}), {}, kClient, game(), none);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), (PlanError{PlanError::Kind::UnsafePath, std::string("небезопасный путь: ") + bad}));
    }
    // A switched-off feature's entry is not listed, so its path is not joined.
    EXPECT_TRUE(plan_instance_files(with_rules({}, {listed("../x", "x", "off")}), {}, kClient, game(), none));
}

// Only files get keys, so the empty folder leaves no trace. Keys are ordered by their bytes, which
// puts the Cyrillic name after the ASCII ones.
TEST_F(GameFolder, ScanKeysDigestsAndQualifiedCacheKeys) {
    put("options.txt", "opts");
    put("config/deep/a.toml", "toml");
    put("мир/файл", "ru");
    fs::create_directories(game() / "empty/folder");
    const auto files = scan();
    EXPECT_EQ(keys(files), (std::vector<std::string>{"config/deep/a.toml", "options.txt", "мир/файл"}));
    // A UTF-8 name's path is its key, kept once.
    EXPECT_EQ(files.at("options.txt"), (LocalFile{sha256_hex("opts"), 4, "", false}));
    EXPECT_EQ(files.at("config/deep/a.toml").below("config/deep/a.toml"), "config/deep/a.toml");
    std::vector<std::string> cached;
    for (const auto& [k, e] : cache_.entries) cached.emplace_back(k);
    EXPECT_EQ(cached, (std::vector<std::string>{"instances/demo/main/config/deep/a.toml",
                                                "instances/demo/main/options.txt", "instances/demo/main/мир/файл"}));
}

// Both files are 4 bytes long and get the same modification time, so size and time cannot tell
// them apart. Only the client id in the cache key does. Round 0 fills the shared cache, and round
// 1 would show a mix-up when reading from it.
TEST_F(GameFolder, TwoClientsWithEqualSizeAndTimeKeepTheirOwnDigests) {
    const auto a = data_ / "instances/a/main/options.txt";
    const auto b = data_ / "instances/b/main/options.txt";
    write_file(a, "aaaa");
    write_file(b, "bbbb");
    const timespec t[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), t, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), t, 0), 0);
    for (int round = 0; round < 2; ++round) {
        auto sa = scan_local_files(data_ / "instances/a/main", cache_, CheckDepth::Quick, "a").value();
        auto sb = scan_local_files(data_ / "instances/b/main", cache_, CheckDepth::Quick, "b").value();
        EXPECT_EQ(sa.at("options.txt").sha256, sha256_hex("aaaa")) << round;
        EXPECT_EQ(sb.at("options.txt").sha256, sha256_hex("bbbb")) << round;
    }
    // An old unqualified entry is simply not found.
    cache_.entries["options.txt"] = {4, 1'700'000'000'000, std::string(64, '0')};
    EXPECT_EQ(scan_local_files(data_ / "instances/a/main", cache_, CheckDepth::Quick, "a")->at("options.txt").sha256,
              sha256_hex("aaaa"));
}

// Shows what Quick trades for speed: it trusts a cached digest when size and modification time are
// unchanged. The first scan fills the cache, then "aaaa" becomes "bbbb" with the same length and
// the old time put back, so only Full sees the change.
TEST_F(GameFolder, FullScanRehashesWhatTheCacheWouldPass) {
    put("options.txt", "aaaa");
    ASSERT_EQ(scan().at("options.txt").sha256, sha256_hex("aaaa"));
    const auto p = game() / "options.txt";
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    write_file(p, "bbbb");
    const timespec t[2] = {st.st_mtim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
    // Quick has to run before Full here, while the cache still holds the digest of the first
    // content.
    EXPECT_EQ(scan(CheckDepth::Quick).at("options.txt").sha256, sha256_hex("aaaa"));
    EXPECT_EQ(scan(CheckDepth::Full).at("options.txt").sha256, sha256_hex("bbbb"));
}

// Neither state is an error: scan() also expects success, so the empty map is a real result and
// not its fallback. A first install therefore plans from nothing and fetches what is listed.
TEST_F(GameFolder, AMissingFolderOrAFileInItsPlaceIsAnEmptyScan) {
    EXPECT_TRUE(scan().empty());
    write_file(game(), "not a folder");
    EXPECT_TRUE(scan().empty());
}

// Folder links get no key at all, at the top or deeper, so even a "**" rule under "verify" cannot
// turn them or what they lead to into removals. The ordinary file beside them is still found and
// removed.
TEST_F(GameFolder, AFolderLinkToTheOutsideIsNeverEnteredNorDeletedThrough) {
    write_file(data_ / "outside/precious.dat", "keep me");
    put("mods/a.jar", "a");
    fs::create_directories(game());
    fs::create_directory_symlink(data_ / "outside", game() / "linked");
    fs::create_directory_symlink(data_ / "outside", game() / "mods/linked");
    const auto local = scan();
    EXPECT_EQ(keys(local), std::vector<std::string>{"mods/a.jar"});
    auto p = plan_instance_files(with_rules({{"**", SyncMode::Verify}}, {}), {}, kClient, game(), local).value();
    ASSERT_TRUE(remove_planned(game(), p.removals));
    EXPECT_EQ(read_file_text(data_ / "outside/precious.dat"), "keep me");
    EXPECT_TRUE(fs::is_symlink(game() / "linked"));
    EXPECT_FALSE(fs::exists(game() / "mods/a.jar"));
}

// "a/loop" leads back to "a" and "a/up" to the game folder, so a walk that followed links would go
// round again and again. Both depths must skip them.
TEST_F(GameFolder, ALinkToItsOwnParentEndsTheScan) {
    put("a/file.txt", "f");
    fs::create_directory_symlink(game() / "a", game() / "a/loop");
    fs::create_directory_symlink(game(), game() / "a/up");
    EXPECT_EQ(keys(scan()), std::vector<std::string>{"a/file.txt"});
    EXPECT_EQ(keys(scan(CheckDepth::Full)), std::vector<std::string>{"a/file.txt"});
}

// A link to a file does get a key, unlike a link to a folder or a dangling one, but with the
// unread marker as its digest. It can thus be removed, yet it does not match a listed digest. Full
// depth makes no exception.
TEST_F(GameFolder, AFileLinkIsNeverReadThroughAndIsRemovedAsALink) {
    write_file(data_ / "outside/target.cfg", "target");
    fs::create_directories(game());
    fs::create_symlink(data_ / "outside/target.cfg", game() / "linked.cfg");
    fs::create_symlink(data_ / "outside/gone", game() / "dangling.cfg");
    for (CheckDepth depth : {CheckDepth::Quick, CheckDepth::Full}) {
        const auto seen = scan(depth);
        EXPECT_EQ(keys(seen), std::vector<std::string>{"linked.cfg"});
        EXPECT_EQ(seen.at("linked.cfg").sha256, kUnreadDigest);
    }
    EXPECT_TRUE(cache_.entries.empty()) << "nothing read through a link is kept";
    const auto local = scan();
    auto p = plan_instance_files(with_rules({{"**", SyncMode::Verify}}, {}), {}, kClient, game(), local).value();
    // Removal takes away the entry in the game folder, not what it leads to, so the target must
    // still hold its text afterwards.
    ASSERT_TRUE(remove_planned(game(), p.removals));
    EXPECT_FALSE(fs::is_symlink(game() / "linked.cfg"));
    EXPECT_EQ(read_file_text(data_ / "outside/target.cfg"), "target");
}

// A listed file (a mod jar the game loads) that is a link to a matching copy
// outside is fetched again, and the real, checked file replaces the link;
// the copy outside stays as it was. A jar is code, so a link there goes
// whatever the rules say; another kept ("once") file that is a link stays.
TEST_F(GameFolder, AListedFileThatIsALinkToAMatchingCopyIsFetchedAgain) {
    write_file(data_ / "outside/a.jar", "jar");
    write_file(data_ / "outside/opts.txt", "opts");
    fs::create_directories(game() / "mods");
    fs::create_symlink(data_ / "outside/a.jar", game() / "mods/a.jar");
    fs::create_symlink(data_ / "outside/a.jar", game() / "mods/kept.jar");
    fs::create_symlink(data_ / "outside/a.jar", game() / "mods/ignored.jar");
    fs::create_symlink(data_ / "outside/opts.txt", game() / "options.txt");
    const auto index = with_rules(
        {{"options.txt", SyncMode::Once}, {"mods/kept.jar", SyncMode::Once}, {"mods/ignored.jar", SyncMode::Ignore}},
        {listed("mods/a.jar", "jar"), listed("mods/kept.jar", "jar"), listed("mods/ignored.jar", "jar"),
         listed("options.txt", "opts")});
    // All four links lead to content that matches their entries, but the unread marker makes them
    // differ. That alone explains "mods/a.jar"; the other two jars are fetched against "once" and
    // "ignore" because they are code, and "options.txt" shows that "once" still protects a file
    // that is not.
    EXPECT_EQ(plan(index), (Outcome{{"mods/a.jar", "mods/ignored.jar", "mods/kept.jar"}, {}}));
    auto p = plan_instance_files(index, {}, kClient, game(), scan()).value();
    EXPECT_TRUE(p.clearings.empty()) << "the download's rename replaces the link itself";
    EXPECT_EQ(read_file_text(data_ / "outside/a.jar"), "jar");
}

// A file listed with another length is not read (no digest can match it);
// every other file is, whether listed or not, wherever it falls among the
// listed ones.
TEST_F(GameFolder, AFileOfAnotherListedLengthIsNotRead) {
    put("a.txt", "aaa");
    put("b/c.txt", "ccc");
    put("b/d.txt", "ddd");
    put("z.txt", "zzz");
    // Each file holds 3 bytes. "a.txt" (4) and "z.txt" (9) are listed with another length and
    // skipped, "b/c.txt" (3) is read, and "b/d.txt" is read because it is unlisted. "b/e.txt" and
    // "m.txt" are listed but absent, so the scan must step over sizes that have no file and still
    // find "z.txt".
    const ListedSizes sizes{{"a.txt", 4}, {"b/c.txt", 3}, {"b/e.txt", 3}, {"m.txt", 1}, {"z.txt", 9}};
    auto r = scan_local_files(game(), cache_, CheckDepth::Quick, kClient, &sizes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at("a.txt").sha256, kUnreadDigest);
    EXPECT_EQ(r->at("b/c.txt").sha256, sha256_hex("ccc"));
    EXPECT_EQ(r->at("b/d.txt").sha256, sha256_hex("ddd"));
    EXPECT_EQ(r->at("z.txt").sha256, kUnreadDigest);
    // An unread file leaves no cache entry, so the marker cannot be taken for its digest by a
    // later scan.
    EXPECT_FALSE(cache_.entries.contains("instances/demo/main/a.txt"));
    EXPECT_TRUE(cache_.entries.contains("instances/demo/main/b/d.txt"));
}

// Two folders whose names are not UTF-8 can share a key: the files of both
// are still taken in key order, so each is found beside its cache entry.
TEST_F(GameFolder, FilesOfTwoFoldersSharingAKeyAreTakenFromTheCache) {
    put("d\xff/a", "a");
    put("d\xff/c", "c");
    put("d\xfe/b", "b");
    ASSERT_EQ(scan().size(), 3u);
    // No file here has this digest, so finding it proves that the entry came from the cache. A
    // file that missed its entry would be hashed and show its real digest. The at() below also
    // throws if the first scan left an entry out.
    const std::string planted(64, 'f');
    for (const char* name : {"a", "b", "c"})
        cache_.entries.at(std::string("instances/demo/main/d\xEF\xBF\xBD/") + name).sha256 = planted;
    const auto local = scan();
    ASSERT_EQ(keys(local), (std::vector<std::string>{"d\xEF\xBF\xBD/a", "d\xEF\xBF\xBD/b", "d\xEF\xBF\xBD/c"}));
    for (const auto& [key, file] : local) EXPECT_EQ(file.sha256, planted) << key;
}

// Two names that are not UTF-8 and share a key: the one the folder lists
// later counts, with the digest it alone would get (read, from the cache, or
// none for a link), whatever the other needed; both orders are met, as each
// name takes each part in turn.
TEST_F(GameFolder, OfTwoNamesSharingAKeyTheLaterListedCountsWithItsOwnDigest) {
    const std::string key = "n\xEF\xBF\xBD";
    const std::string planted(64, 'f');
    enum class Kind { Read, Cached, Link };
    struct Row {
        Kind first, second;  // what "n\xff" and "n\xfe" are
    };
    // The two names share one cache key as well as one map key, so at most one of them can have a
    // fitting entry; no row has both as Cached.
    const Row rows[] = {{Kind::Read, Kind::Cached}, {Kind::Cached, Kind::Read}, {Kind::Read, Kind::Link},
                        {Kind::Link, Kind::Read},   {Kind::Read, Kind::Read},   {Kind::Cached, Kind::Link}};
    int row = 0;
    for (const auto& [first, second] : rows) {
        SCOPED_TRACE(row++);
        // Folder and cache are both reset, since an entry left by the row before sits under the
        // same key and could answer for this row's file.
        fs::remove_all(game());
        cache_ = HashCache{};
        write_file(data_ / "target.txt", "target");
        const timespec t[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
        // Each name's own answer: read ones hold 5 bytes, the cached one 3.
        std::map<std::string, std::string> own;
        for (const auto& [name, kind] :
             {std::pair{std::string("n\xff"), first}, std::pair{std::string("n\xfe"), second}}) {
            const fs::path at = game() / name;
            if (kind == Kind::Link) {
                fs::create_directories(game());
                fs::create_symlink(data_ / "target.txt", at);
                own[name] = kUnreadDigest;
                continue;
            }
            // All files get the same time, so the length decides who may use the shared entry: the
            // read one holds 2 + 3 = 5 bytes, while the entry says 3. Only the cached file fits
            // it.
            put(name, kind == Kind::Read ? name + "abc" : "abc");
            ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), t, 0), 0);
            if (kind == Kind::Cached) cache_.entries["instances/demo/main/" + key] = {3, 1'700'000'000'000, planted};
            own[name] = kind == Kind::Read ? sha256_hex(name + "abc") : planted;
        }
        std::string later;
        // The order of a directory listing is unspecified, so the test asks the folder which name
        // comes last and does not assume one. This relies on the scan meeting the same order in
        // the unchanged folder.
        for (const auto& e : fs::directory_iterator(game())) later = e.path().filename().string();
        const auto local = scan();
        ASSERT_EQ(keys(local), std::vector<std::string>{key});
        EXPECT_EQ(local.at(key).sha256, own.at(later));
        EXPECT_EQ(local.at(key).below(key), later);
    }
}

// The key replaces the bad byte with U+FFFD and is used for rules and the cache, but no file of
// that name exists on disk. below() returns the real bytes, and the removal must be built from
// them or it would miss the file.
TEST_F(GameFolder, ANameThatIsNotUtf8GetsAReplacementKeyAndIsRemovedByItsRealName) {
    put("mods/bad\xff.jar", "x");
    const auto local = scan();
    ASSERT_EQ(keys(local), std::vector<std::string>{"mods/bad\xEF\xBF\xBD.jar"});
    EXPECT_EQ(local.begin()->second.below(local.begin()->first), "mods/bad\xff.jar");
    EXPECT_TRUE(cache_.entries.contains("instances/demo/main/mods/bad\xEF\xBF\xBD.jar"));
    auto p = plan_instance_files(with_rules({{"mods/*", SyncMode::Verify}}, {}), {}, kClient, game(), local).value();
    ASSERT_TRUE(remove_planned(game(), p.removals));
    EXPECT_FALSE(fs::exists(game() / "mods/bad\xff.jar"));
}

// An unreadable folder must fail the scan: a silent skip would make its files look missing. The
// error names the folder with a trailing slash.
TEST_F(GameFolder, AFolderThatCannotBeListedFailsTheScan) {
    put("locked/a.txt", "a");
    // Root lists every folder: the scan runs as an unprivileged user.
    const std::string failed = orvalis::testing::as_unprivileged_user({data_.path()}, [&]() -> std::string {
        fs::permissions(game() / "locked", fs::perms::none);
        auto r = scan_local_files(game(), cache_, CheckDepth::Quick, kClient);
        // Access is given back right after the scan, before any return, so the temporary folder
        // can be deleted whatever the result.
        fs::permissions(game() / "locked", fs::perms::owner_all);
        if (r) return "the scan passed";
        if (r.error().text() != (game() / "locked/").string() + ": Permission denied (os error 13)")
            return r.error().text();
        return {};
    });
    // The function run as the other user reports by its returned text, and empty means it passed;
    // otherwise the text shown here says what went wrong.
    EXPECT_EQ(failed, "");
}

// "." parts and doubled slashes are dropped before listed paths are compared with keys. Without
// that, "config/./demo.cfg" would look missing and the local "config/demo.cfg" unlisted, and the
// "verify" rule would remove it.
TEST_F(GameFolder, ListedPathsCountInTheirCanonicalForm) {
    put("config/demo.cfg", "demo");
    put("config/a.cfg", "second");
    const std::vector<FileEntry> files{listed("config/./demo.cfg", "demo"), listed("./config/a.cfg", "first"),
                                       listed("config//a.cfg", "second"), listed("new//x#1.txt", "x")};
    const auto local = scan();
    auto p = plan_instance_files(with_rules({{"**", SyncMode::Verify}}, files), {}, kClient, game(), local).value();
    // The local files are the listed ones: nothing removed, only the missing one fetched.
    EXPECT_TRUE(p.removals.empty());
    EXPECT_TRUE(p.clearings.empty());
    ASSERT_EQ(p.jobs.size(), 1u);
    EXPECT_EQ(p.jobs[0].url, "clients/demo/main/new//x%231.txt");  // as published, encoded
    EXPECT_EQ(p.jobs[0].place.text(), "new/x#1.txt");
    EXPECT_EQ(p.jobs[0].cache_key, "instances/demo/main/new/x#1.txt");
    // The later spelling of a file decides its digest.
    put("config/a.cfg", "first");
    // Now the file matches the earlier spelling only, so it is fetched anew. Its URL keeps the
    // later spelling with the doubled slash. The new text has 5 bytes against 6 before, so the
    // cached digest cannot pass for it.
    auto q = plan_instance_files(with_rules({}, files), {}, kClient, game(), scan()).value();
    ASSERT_EQ(q.jobs.size(), 2u);
    EXPECT_EQ(q.jobs[0].url, "clients/demo/main/config//a.cfg");
    EXPECT_EQ(q.jobs[0].sha256, sha256_hex("second"));
}

// Code here means a jar in any letter case, the native launch binary and the class-path entries of
// enabled features. Such an entry needs 64 hex digits as its digest, in either case; other files
// may be listed without one.
TEST_F(GameFolder, CodeIsNeverListedWithoutADigest) {
    struct Row {
        const char* what;
        FileEntry entry;
        bool refused;
    };
    FileEntry upper_ok = listed("mods/ok.jar", "ok");
    upper_ok.sha256 = upper_case(upper_ok.sha256);
    const Row rows[] = {
        {"a jar without digest", {"mods/a.jar", "", 1, {}}, true},
        {"a jar in capitals", {"mods/A.JAR", "", 1, {}}, true},
        {"a jar with a short digest", {"mods/a.jar", std::string(63, 'a'), 1, {}}, true},
        {"a jar with a non-hex digest", {"mods/a.jar", std::string(63, 'a') + "z", 1, {}}, true},
        {"a jar with a capital digest", upper_ok, false},
        {"the native game's binary", {"bin/game", "", 1, {}}, true},
        {"an enabled feature's class-path entry", {"extra/classes.zip", "", 1, {}}, true},
        {"a switched-off feature's jar", {"mods/off.jar", "", 1, "off"}, false},
        {"a plain file without digest", {"notes.txt", "", 1, {}}, false},
    };
    for (const auto& row : rows) {
        ClientIndex index = with_rules({}, {listed("fine.txt", "f"), row.entry});
        index.profile.game = Game::Hytale;
        // The launch path "./bin/game" and the action's "extra//classes.zip" are spelled
        // differently from the entries "bin/game" and "extra/classes.zip". They must be brought to
        // one form before comparing, or code could be listed under another spelling.
        index.profile.launch = NativeLaunch{"./bin/game", {}, {}};
        Feature feature;
        feature.id = "cp";
        feature.actions.push_back({FeatureActionKind::Classpath, {"extra//classes.zip"}});
        index.profile.features.push_back(feature);
        // Only "cp" is enabled, so the class-path entry counts while the jar of "off" is not
        // listed and its empty digest does not matter.
        auto r = plan_instance_files(index, {"cp"}, kClient, game(), {});
        if (row.refused) {
            ASSERT_FALSE(r) << row.what;
            EXPECT_EQ(r.error(), (PlanError{PlanError::Kind::UnsafePath,
                                            "небезопасный путь: " + row.entry.path.str() + " (нет sha256)"}))
                << row.what;
        } else {
            EXPECT_TRUE(r) << row.what;
        }
    }
    // A Minecraft profile's launch member names nothing that runs.
    ClientIndex minecraft = with_rules({}, {{"bin/game", "", 1, {}}});
    minecraft.profile.launch = NativeLaunch{"bin/game", {}, {}};
    EXPECT_TRUE(plan_instance_files(minecraft, {}, kClient, game(), {}));
}

TEST_F(GameFolder, WhatStandsInADownloadsWayIsClearedUnlessTheRulesKeepIt) {
    write_file(data_ / "outside/kept.txt", "outside");
    // Each row runs on an emptied game folder. A non-empty refusal means no plan is expected and
    // the clearings are not looked at; otherwise the clearings must match and exactly one download
    // remains.
    struct Row {
        const char* what;
        std::function<void()> plant;
        std::vector<SyncRule> rules;
        std::string listed;
        std::vector<std::string> clearings;  // keys
        std::string refusal;
    };
    const auto link_to_outside = [&](const std::string& rel) {
        // The path is captured by value because the lambda runs later, in the loop, when the
        // string passed to link_to_outside is gone.
        return [this, rel] {
            fs::create_directories((game() / rel).parent_path());
            fs::create_directory_symlink(data_ / "outside", game() / rel);
        };
    };
    // An unlisted file without a rule is under "sync": it is no removal by itself, but it may be
    // cleared for a download. "once" and "ignore" forbid that, also for an empty folder, and one
    // ignored file deep inside a folder protects the whole folder. A folder link on the way is
    // cleared even under "once". The topmost thing in the way is named: for "a/b/c/d.txt" with a
    // file at "a/b", that is "a/b".
    const Row rows[] = {
        {"a file where a folder is needed",
         [&] { put("servers.dat", "v1"); },
         {},
         "servers.dat/inner.dat",
         {"servers.dat"},
         ""},
        {"a file deeper on the way",
         [&] { put("a/b", "file"); },
         {{"**", SyncMode::Verify}},
         "a/b/c/d.txt",
         {"a/b"},
         ""},
        {"a folder at the file's own place",
         [&] { put("config/x.cfg/old/y.txt", "old"); },
         {},
         "config/x.cfg",
         {"config/x.cfg"},
         ""},
        {"an empty folder at the file's own place",
         [&] { fs::create_directories(game() / "empty.cfg"); },
         {},
         "empty.cfg",
         {"empty.cfg"},
         ""},
        {"a link where a folder is needed", link_to_outside("config"), {}, "config/demo.cfg", {"config"}, ""},
        {"a link kept by the rules is still foreign",
         link_to_outside("config"),
         {{"config", SyncMode::Once}},
         "config/demo.cfg",
         {"config"},
         ""},
        {"a link to a file where a folder is needed",
         [&] {
             fs::create_directories(game());
             fs::create_symlink(data_ / "outside/kept.txt", game() / "mods");
         },
         {},
         "mods/a.jar",
         {"mods"},
         ""},
        {"a file the rules keep once",
         [&] { put("saves", "mine"); },
         {{"saves", SyncMode::Once}},
         "saves/level.dat",
         {},
         "нельзя разместить saves/level.dat: на его месте saves, а syncRules не дают его удалить"},
        {"a file the rules ignore",
         [&] { put("saves", "mine"); },
         {{"saves", SyncMode::Ignore}},
         "saves/level.dat",
         {},
         "нельзя разместить saves/level.dat: на его месте saves, а syncRules не дают его удалить"},
        {"a folder holding a kept file",
         [&] { put("x.cfg/notes/mine.txt", "mine"); },
         {{"x.cfg/notes/**", SyncMode::Ignore}},
         "x.cfg",
         {},
         "нельзя разместить x.cfg: на его месте x.cfg, а syncRules не дают его удалить"},
        {"a folder at a file listed once",
         [&] { fs::create_directories(game() / "opts.txt"); },
         {{"opts.txt", SyncMode::Once}},
         "opts.txt",
         {},
         "нельзя разместить opts.txt: на его месте opts.txt, а syncRules не дают его удалить"},
        {"a link at the file's own place is replaced by the rename",
         link_to_outside("linked.cfg"),
         {},
         "linked.cfg",
         {},
         ""},
    };
    for (const auto& row : rows) {
        // remove_all deletes a link without following it, so links left by the row before do not
        // cost the outside folder its file.
        fs::remove_all(game());
        row.plant();
        const auto local = scan();
        auto p = plan_instance_files(with_rules(row.rules, {listed(row.listed, "new")}), {}, kClient, game(), local);
        if (!row.refusal.empty()) {
            ASSERT_FALSE(p) << row.what;
            EXPECT_EQ(p.error(), (PlanError{PlanError::Kind::PlaceTaken, row.refusal})) << row.what;
            continue;
        }
        ASSERT_TRUE(p) << row.what << ": " << p.error().text;
        std::vector<std::string> cleared;
        for (const auto& c : p->clearings) cleared.push_back(c.lexically_relative(game()).generic_string());
        EXPECT_EQ(cleared, row.clearings) << row.what;
        // The row with "a/b" under a "verify" rule would qualify for both lists. It must be in one
        // only, or it would be deleted twice.
        EXPECT_TRUE(p->removals.empty()) << row.what << ": a cleared entry is no removal";
        ASSERT_EQ(p->jobs.size(), 1u) << row.what;
        ASSERT_TRUE(clear_places(Root::open(game()).value(), p->clearings)) << row.what;
        // symlink_status looks at the entry itself, so a link still in place counts as existing
        // whatever it leads to.
        for (const auto& c : p->clearings) EXPECT_FALSE(fs::exists(fs::symlink_status(c))) << row.what;
    }
    EXPECT_EQ(read_file_text(data_ / "outside/kept.txt"), "outside");
}

// Of entries that name one file (in any spelling, anywhere in the index) the last counts.
TEST_F(GameFolder, OfEntriesNamingOneFileTheLastCounts) {
    const auto index =
        with_rules({}, {listed("config/a.txt", "older"), listed("b.txt", "b"), listed("./config//a.txt", "new")});
    put("b.txt", "b");
    put("config/a.txt", "new");
    EXPECT_EQ(plan(index), Outcome{});
    put("config/a.txt", "older");
    auto p = plan_instance_files(index, {}, kClient, game(), scan());
    ASSERT_TRUE(p);
    ASSERT_EQ(p->jobs.size(), 1u);
    EXPECT_EQ(p->jobs[0].sha256, sha256_hex("new"));
    EXPECT_EQ(p->jobs[0].cache_key, "instances/demo/main/config/a.txt");
}

// A path cannot be both a file and a folder on disk, so the planner refuses the index before
// looking at local files; the scan passed in is empty.
TEST_F(GameFolder, APathListedAsFileAndFolderIsRefused) {
    auto r = plan_instance_files(with_rules({}, {listed("servers.dat", "a"), listed("servers.dat//inner.dat", "b")}),
                                 {}, kClient, game(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (PlanError{PlanError::Kind::PlaceTaken, "индекс называет servers.dat и файлом, и папкой"}));
    // Deeper, after paths that share the folders on its way, listed in any
    // order; a name that sorts between a file and its folder's paths.
    const struct {
        std::vector<std::string> paths;
        const char* taken;
    } rows[] = {
        {{"mods/b/z.cfg", "mods/a/x.cfg", "mods/b", "mods/a/y.cfg"}, "mods/b"},
        {{"m/z", "m", "m-x/y"}, "m"},
        {{"a/b/c/d", "a/b/e", "a/b/c/f", "a/b/c"}, "a/b/c"},
    };
    for (const auto& row : rows) {
        std::vector<FileEntry> files;
        for (const auto& path : row.paths) files.push_back(listed(path, path));
        auto refused = plan_instance_files(with_rules({}, files), {}, kClient, game(), {});
        ASSERT_FALSE(refused) << row.taken;
        EXPECT_EQ(refused.error().text, fmt::format("индекс называет {} и файлом, и папкой", row.taken));
    }
    // Only the listed files of this run count.
    EXPECT_TRUE(
        plan_instance_files(with_rules({}, {listed("servers.dat", "a"), listed("servers.dat/inner.dat", "b", "off")}),
                            {}, kClient, game(), {}));
}

TEST(ClearPlaces, FoldersGoWithWhatTheyHoldAndLinksAsLinks) {
    TempDir tmp;
    write_file(tmp / "outside/keep.txt", "keep");
    write_file(tmp / "game/folder/a/b.txt", "b");
    // This link lies inside a folder that is deleted with its contents. Going through it would
    // delete "keep.txt", which the last check reads back.
    fs::create_directory_symlink(tmp / "outside", tmp / "game/folder/a/link");
    fs::create_directory_symlink(tmp / "outside", tmp / "game/link");
    write_file(tmp / "game/file", "f");
    // "game/gone" does not exist and "game/file/below" lies under a plain file. Both count as
    // already clear, so the call succeeds and can be repeated after an interrupted run.
    const std::vector<fs::path> places{tmp / "game/folder", tmp / "game/link", tmp / "game/file", tmp / "game/gone",
                                       tmp / "game/file/below"};
    const Root game = Root::open(tmp / "game").value();
    ASSERT_TRUE(clear_places(game, places));
    // The file exists, so the refusal comes from its place outside the root and not from a missing
    // path.
    const std::vector<fs::path> outside{tmp / "outside/keep.txt"};
    EXPECT_FALSE(clear_places(game, outside)) << "a path that is not below the root is refused";
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "game/folder")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "game/link")));
    EXPECT_FALSE(fs::exists(tmp / "game/file"));
    EXPECT_EQ(read_file_text(tmp / "outside/keep.txt"), "keep");
}

}  // namespace
}  // namespace orvalis::core
