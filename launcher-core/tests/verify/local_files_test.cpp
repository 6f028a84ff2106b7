#include "verify/instance_files.hpp"

#include "crypto/hash.hpp"
#include "testing/temp_dir.hpp"
#include "verify/sync_rules.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> keys_in_order(const LocalFiles& files) {
    std::vector<std::string> out;
    for (const auto& [k, f] : files) out.push_back(k);
    return out;
}

LocalFile file_of_size(std::uint64_t size) { return LocalFile{"", size, "", false}; }

// U+202E, the right-to-left override, turns the text after it around on screen.
const std::string kBidiName =
    "\xE2\x80\xAE"
    "txt.exe";
const std::string kLongestName(255, 'n');  // the longest name a folder entry may have

TEST(LocalFilesOrder, KeysStayInByteOrderHoweverTheyArrive) {
    struct Row {
        const char* name;
        std::vector<std::string> appended;
        std::vector<std::string> want;
    };
    const std::vector<Row> rows = {
        {"in order", {"a", "b/c", "z"}, {"a", "b/c", "z"}},
        {"out of order", {"z", "a", "m"}, {"a", "m", "z"}},
        {"a file beside a folder of the same stem", {"a/b", "a", "a.b"}, {"a", "a.b", "a/b"}},
        {"UTF-8 and bidi names", {"мир/файл", kBidiName, "Z", "a"}, {"Z", "a", "мир/файл", kBidiName}},
        {"one key twice", {"x", "y", "x"}, {"x", "y"}},
        {"a long key",
         {kLongestName + "/" + kLongestName, kLongestName, "a"},
         {"a", kLongestName, kLongestName + "/" + kLongestName}},
    };
    for (const auto& row : rows) {
        LocalFiles files;
        for (std::size_t i = 0; i < row.appended.size(); ++i) files.append(row.appended[i], file_of_size(i));
        EXPECT_EQ(keys_in_order(files), row.want) << row.name;
        // Each key finds the last file given under it.
        for (std::size_t i = 0; i < row.appended.size(); ++i) {
            std::size_t last = i;
            for (std::size_t j = i; j < row.appended.size(); ++j)
                if (row.appended[j] == row.appended[i]) last = j;
            ASSERT_TRUE(files.contains(row.appended[i])) << row.name;
            EXPECT_EQ(files.at(row.appended[i]).size, last) << row.name << ": " << row.appended[i];
        }
    }
}

TEST(LocalFilesOrder, LookupsAnswerAsATreeKeyedByPathWould) {
    LocalFiles files;
    for (const char* k : {"mods/a.jar", "mods", "mods/b/c.jar", "modsx", "config.txt"}) files[k] = file_of_size(1);
    files["mods"].size = 7;  // found, not made again
    EXPECT_EQ(files.size(), 5u);
    EXPECT_EQ(files.at("mods").size, 7u);
    EXPECT_THROW((void)files.at("mods/"), std::out_of_range);
    EXPECT_EQ(files.find("absent"), files.end());
    // What stands below a folder is the run from its key with "/" on.
    std::vector<std::string> below;
    for (auto it = files.lower_bound("mods/"); it != files.end() && it->first.starts_with("mods/"); ++it)
        below.push_back(it->first);
    EXPECT_EQ(below, (std::vector<std::string>{"mods/a.jar", "mods/b/c.jar"}));
    EXPECT_EQ(files.lower_bound("zzz"), files.end());
    LocalFiles same;
    for (const char* k : {"config.txt", "mods", "mods/a.jar", "mods/b/c.jar", "modsx"}) same.append(k, file_of_size(1));
    same["mods"].size = 7;
    EXPECT_EQ(files, same);
}

// Names that sort apart from their bytes' look, and paths at the length a
// name may have, scanned from a real folder and planned against an index
// that lists them: each is found under its own key, nothing is fetched and
// nothing removed; a changed one is fetched alone.
TEST(LocalFilesOrder, AScanOfLongAndBidiNamesMatchesTheirListing) {
    TempDir data;
    const fs::path game = data / "instances/demo/main";
    const std::vector<std::string> paths = {
        kBidiName, "мир/файл", "Z.txt", "a/" + kLongestName, kLongestName + "/" + kLongestName + "/" + kLongestName,
        "a.b",     "a/b"};
    ClientIndex index;
    index.profile.sync_rules = {{"**", SyncMode::Verify}};
    for (const auto& p : paths) {
        write_file(game / p, p);
        index.files.push_back({p, sha256_hex(p), p.size(), std::nullopt});
    }
    HashCache cache;
    auto local = scan_local_files(game, cache, CheckDepth::Quick, "demo");
    ASSERT_TRUE(local) << local.error().text();
    ASSERT_EQ(local->size(), paths.size());
    for (const auto& p : paths) {
        ASSERT_TRUE(local->contains(p)) << p;
        EXPECT_EQ(local->at(p).sha256, sha256_hex(p)) << p;
        EXPECT_EQ(local->at(p).below(p), p) << p;
    }
    auto plan = plan_instance_files(index, {}, "demo", game, *local);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->jobs.empty());
    EXPECT_TRUE(plan->removals.empty());

    write_file(game / paths[4], "changed");
    auto again = scan_local_files(game, cache, CheckDepth::Quick, "demo");
    ASSERT_TRUE(again);
    plan = plan_instance_files(index, {}, "demo", game, *again);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->jobs.size(), 1u);
    EXPECT_EQ(plan->jobs[0].place.text(), paths[4]);
    EXPECT_TRUE(plan->removals.empty());
}

// Only the client's own entries are taken from the cache: entries of keys
// that sort beside its prefix (another client's, a longer or shorter folder
// name) with the same length and time are never mistaken for its files.
TEST(LocalFilesOrder, OnlyTheClientsOwnCacheEntriesAreTaken) {
    TempDir data;
    const fs::path game = data / "instances/demo/main";
    write_file(game / "a.txt", "a");
    write_file(game / "b/c.txt", "c");
    HashCache cache;
    ASSERT_TRUE(scan_local_files(game, cache, CheckDepth::Quick, "demo"));
    const CacheEntry a = cache.entries.at("instances/demo/main/a.txt");
    const CacheEntry c = cache.entries.at("instances/demo/main/b/c.txt");
    const std::string planted(64, 'e');
    cache = HashCache{};
    for (const char* prefix :
         {"instances/dem/main/", "instances/demo/mai/", "instances/demo/main-/", "instances/demo/main0/",
          "instances/demo/main0", "instances/demo/main~", "instances/demo/", "instances/demoa/main/", ""}) {
        remember(cache, std::string(prefix) + "a.txt", {a.size, a.mtime_millis, planted});
        remember(cache, std::string(prefix) + "b/c.txt", {c.size, c.mtime_millis, planted});
    }
    // The one entry of its own the client has, planted, is taken as it stands.
    remember(cache, "instances/demo/main/a.txt", {a.size, a.mtime_millis, planted});
    const auto local = scan_local_files(game, cache, CheckDepth::Quick, "demo");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->at("a.txt").sha256, planted);
    EXPECT_EQ(local->at("b/c.txt").sha256, sha256_hex("c")) << "read, not taken from a neighbour";
    EXPECT_EQ(cache.entries.at("instances/demo/main/b/c.txt").sha256, sha256_hex("c"));
}

}  // namespace
}  // namespace orvalis::core
