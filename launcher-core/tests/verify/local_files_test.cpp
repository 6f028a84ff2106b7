#include "verify/instance_files.hpp"

#include "crypto/hash.hpp"
#include "testing/temp_dir.hpp"
#include "text/utf8.hpp"
#include "verify/sync_rules.hpp"

#include <gtest/gtest.h>

#include <map>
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
    for (const auto& [k, f] : files) out.emplace_back(k);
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
        below.emplace_back(it->first);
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

// What a scan should find, read the plain way: each folder listed in the
// order the file system gives its names, every name put into a tree by its
// key (the later of two names sharing a key replacing the earlier), links
// looked at without following them.
struct Seen {
    std::string sha256;
    std::uint64_t size = 0;
    std::string spelled;
    bool link = false;
    friend bool operator==(const Seen&, const Seen&) = default;
};

void walk_plainly(const fs::path& folder, const std::string& key, const std::string& rel,
                  std::map<std::string, Seen>& out) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::string part = utf8_lossy(name);
        const auto status = entry.symlink_status();
        if (fs::is_directory(status)) {
            walk_plainly(entry.path(), key + part + "/", rel + name + "/", out);
        } else if (fs::is_symlink(status)) {
            std::error_code ec;
            if (!fs::is_regular_file(fs::status(entry.path(), ec))) continue;
            // A link's length is its own: the length of the path it holds.
            out[key + part] = {std::string(kUnreadDigest), fs::read_symlink(entry.path()).string().size(),
                               key + part == rel + name ? "" : rel + name, true};
        } else if (fs::is_regular_file(status)) {
            std::string bytes(fs::file_size(entry.path()), '\0');
            FILE* f = std::fopen(entry.path().c_str(), "rb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
            std::fclose(f);
            out[key + part] = {sha256_hex(bytes), bytes.size(), key + part == rel + name ? "" : rel + name, false};
        }
    }
}

std::map<std::string, Seen> as_tree(const LocalFiles& files) {
    std::map<std::string, Seen> out;
    for (const auto& [key, file] : files)
        out.emplace(std::string(key), Seen{file.sha256.str(), file.size, file.spelled, file.link});
    return out;
}

// A scan answers as the plain walk does, for names whose keys are not their
// bytes or sort apart from them, and again once files have turned into a
// link or a folder: same keys in the same order, digests, lengths, spelled
// paths and links, and every key found where the plain tree has it.
TEST(LocalFilesOrder, AScanFindsWhatAPlainWalkFindsUnderEveryKindOfName) {
    TempDir data;
    const fs::path game = data / "instances/demo/main";
    struct Row {
        const char* what;
        std::string path;
    };
    const std::vector<Row> rows = {
        {"UTF-8", "мир/файл.txt"},
        {"bidi", "mods/" + kBidiName},
        {"a 255-byte name", "a/" + kLongestName},
        {"255-byte names all the way down", kLongestName + "/" + kLongestName + "/" + kLongestName},
        {"not UTF-8", "mods/bad\xff.jar"},
        {"two names sharing a key (one)", "twin/x\xfe"},
        {"two names sharing a key (other)", "twin/x\xff"},
        {"two folders sharing a key (one)", "pair\xfe/b"},
        {"two folders sharing a key (other)", "pair\xff/a"},
        {"two folders sharing a key (both)", "pair\xfe/c"},
        {"two folders sharing a key (both, again)", "pair\xff/c"},
        {"a key that sorts after its stem's folder", "a.b"},
        {"turned into a link", "swap/link.txt"},
        {"turned into a folder", "swap/folder.txt"},
        {"a key that is a prefix of the next", "swap/folder"},
    };
    for (const auto& row : rows) write_file(game / row.path, std::string(row.what) + row.path);
    write_file(data / "outside.txt", "outside");

    HashCache cache;
    for (int round = 0; round < 2; ++round) {
        for (CheckDepth depth : {CheckDepth::Quick, CheckDepth::Full}) {
            auto local = scan_local_files(game, cache, depth, "demo");
            ASSERT_TRUE(local) << local.error().text();
            std::map<std::string, Seen> want;
            walk_plainly(game, "", "", want);
            EXPECT_EQ(as_tree(*local), want) << "round " << round;
            ASSERT_EQ(local->size(), want.size());
            std::size_t at = 0;
            for (const auto& [key, seen] : want) {
                EXPECT_EQ(local->key_at(at++), key);
                ASSERT_TRUE(local->contains(key)) << key;
                EXPECT_EQ(local->find(key)->first, key);
                EXPECT_EQ(local->at(key).below(key), seen.spelled.empty() ? key : seen.spelled) << key;
            }
            EXPECT_FALSE(local->contains("twin/x"));
            EXPECT_FALSE(local->contains("swap"));
        }
        if (round == 1) break;
        // The second round: a file swapped for a link to one outside, another
        // for a folder with a file in it.
        fs::remove(game / "swap/link.txt");
        fs::create_symlink(data / "outside.txt", game / "swap/link.txt");
        fs::remove(game / "swap/folder.txt");
        write_file(game / "swap/folder.txt/inner", "inner");
    }
}

}  // namespace
}  // namespace orvalis::core
