#include "hashcache/hashcache.hpp"

#include "crypto/hash.hpp"
#include "fsutil/root.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::TempDir;
using testing::write_file;

const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

timespec mtime_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mtim;
}

// The cache file's forms below a folder opened as the root.
HashCache load_at(const fs::path& dir, std::string_view rel) {
    return load_hash_cache(Root::open(dir).value(), fixed_path(rel));
}
std::expected<void, OsError> save_at(const HashCache& cache, const fs::path& dir, std::string_view rel) {
    return save_hash_cache(cache, Root::open(dir).value(), fixed_path(rel));
}

void set_mtime(const fs::path& p, timespec t) {
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

TEST(HashCacheFile, WrittenFormIsOneLineInKeyByteOrder) {
    HashCache cache;
    cache.entries["é"] = {3, 4, kDigestB};
    cache.entries["a\"b"] = {1, 2, kDigestA};
    cache.entries["Z\\\n\x01"] = {0, 0, kDigestA};
    EXPECT_EQ(hash_cache_json(cache), R"({"entries":{"Z\\\n\u0001":{"size":0,"mtime_millis":0,"sha256":")" + kDigestA +
                                          R"("},"a\"b":{"size":1,"mtime_millis":2,"sha256":")" + kDigestA +
                                          R"("},"é":{"size":3,"mtime_millis":4,"sha256":")" + kDigestB + R"("}}})");
    EXPECT_EQ(hash_cache_json(HashCache{}), R"({"entries":{}})");
}

TEST(HashCacheFile, SaveCreatesTheFolderAndReplacesTheFileThroughItsTemporarySibling) {
    TempDir tmp;
    const auto path = tmp / "data/cache/hashes.json";
    fs::create_directories(tmp / "data");
    HashCache cache;
    cache.entries["a\"b"] = {1, 2, kDigestA};
    cache.entries["é"] = {18446744073709551615ull, 5, kDigestB};
    ASSERT_TRUE(save_at(cache, tmp / "data", "cache/hashes.json"));
    EXPECT_EQ(read_file_text(path), hash_cache_json(cache));
    EXPECT_FALSE(fs::exists(tmp / "data/cache/hashes.json.tmp"));
    EXPECT_EQ(load_at(tmp / "data", "cache/hashes.json"), cache);

    // What stands at the name earlier versions wrote through is not touched
    // (the sync's tidying removes it); the save uses a name of its own.
    write_file(tmp / "data/cache/hashes.json.tmp", "junk");
    ASSERT_TRUE(save_at(HashCache{}, tmp / "data", "cache/hashes.json"));
    EXPECT_EQ(read_file_text(path), R"({"entries":{}})");
    EXPECT_EQ(read_file_text(tmp / "data/cache/hashes.json.tmp"), "junk");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "data/cache"), fs::directory_iterator{}), 2);
}

TEST(HashCacheFile, SaveFailureLeavesTheOldFile) {
    TempDir tmp;
    write_file(tmp / "blocker", "a file where the cache folder should be");
    auto r = save_at(HashCache{}, tmp.path(), "blocker/hashes.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "не удалось создать папку blocker: на этом месте уже есть другой файл или папка");

    // The file cannot take the place: what stands there stays as it was, and
    // no temporary file is left.
    write_file(tmp / "cache/hashes.json/old", "old");
    auto blocked = save_at(HashCache{}, tmp.path(), "cache/hashes.json");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text(), "не удалось записать cache/hashes.json: на этом месте папка");
    EXPECT_EQ(read_file_text(tmp / "cache/hashes.json/old"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "cache"), fs::directory_iterator{}), 1);
}

TEST(HashCacheFile, AcceptedAndRefusedForms) {
    const std::string d = kDigestA;
    HashCache one;
    one.entries["k"] = {1, 2, d};
    struct Case {
        const char* what;
        std::string text;
        HashCache want;
    };
    const Case cases[] = {
        {"the written form", R"({"entries":{"k":{"size":1,"mtime_millis":2,"sha256":")" + d + R"("}}})", one},
        {"whitespace around",
         " \t\r\n{ \"entries\" : { \"k\" : {\"sha256\":\"" + d + "\",\"mtime_millis\":2,\"size\":1} } }\n ", one},
        {"extra top-level member",
         R"({"v":[1,{"x":null}],"entries":{"k":{"size":1,"mtime_millis":2,"sha256":")" + d + R"("}},"w":true})", one},
        {"extra entry member", R"({"entries":{"k":{"size":1,"other":"x","mtime_millis":2,"sha256":")" + d + R"("}}})",
         one},
        {"array forms", R"([{"k":[1,2,")" + d + R"("]}])", one},
        {"repeated key keeps the later",
         R"({"entries":{"k":{"size":9,"mtime_millis":9,"sha256":"x"},"k":{"size":1,"mtime_millis":2,"sha256":")" + d +
             R"("}}})",
         one},
        {"sha256 taken as stored", R"({"entries":{"k":{"size":1,"mtime_millis":2,"sha256":"NOT HEX"}}})",
         HashCache{{{"k", {1, 2, "NOT HEX"}}}}},
        {"empty entries", R"({"entries":{}})", {}},
        {"trailing text", R"({"entries":{}} x)", {}},
        {"two documents", R"({"entries":{"k":{"size":1,"mtime_millis":2,"sha256":"s"}}}{})", {}},
        {"entry without sha256",
         R"({"entries":{"k":{"size":1,"mtime_millis":2,"sha256":")" + d + R"("},"m":{"size":1,"mtime_millis":2}}})",
         {}},
        {"repeated size in one entry", R"({"entries":{"k":{"size":1,"size":1,"mtime_millis":2,"sha256":"s"}}})", {}},
        {"repeated entries member", R"({"entries":{},"entries":{}})", {}},
        {"no entries member", R"({})", {}},
        {"negative size", R"({"entries":{"k":{"size":-1,"mtime_millis":2,"sha256":"s"}}})", {}},
        {"size past 64 bits", R"({"entries":{"k":{"size":18446744073709551616,"mtime_millis":2,"sha256":"s"}}})", {}},
        {"fractional time", R"({"entries":{"k":{"size":1,"mtime_millis":2.0,"sha256":"s"}}})", {}},
        {"short entry array", R"({"entries":{"k":[1,2]}})", {}},
        {"not JSON", "garbage", {}},
        {"empty file", "", {}},
        {"byte-order mark", "\xEF\xBB\xBF{\"entries\":{}}", {}},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        write_file(tmp / "hashes.json", c.text);
        EXPECT_EQ(load_at(tmp.path(), "hashes.json"), c.want) << c.what;
        EXPECT_EQ(hash_cache_from_text(c.text), c.want) << c.what;
    }
    EXPECT_EQ(load_at(tmp.path(), "missing.json"), HashCache{});
    fs::create_directories(tmp / "folder");
    EXPECT_EQ(load_at(tmp.path(), "folder"), HashCache{}) << "a folder cannot be read";
}

TEST(HashCacheTime, MillisecondsTruncateAndStopAtTheEpoch) {
    struct Case {
        std::int64_t sec;
        long nsec;
        std::uint64_t want;
    };
    const Case cases[] = {{0, 0, 0},
                          {0, 999'999, 0},
                          {0, 1'000'000, 1},
                          {1, 999'999'999, 1999},
                          {1'700'000'000, 123'456'789, 1'700'000'000'123},
                          {-1, 999'999'999, 0},
                          {-315'619'200, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(mtime_millis(c.sec, c.nsec), c.want) << c.sec << "." << c.nsec;
}

class HashCacheFiles : public ::testing::Test {
protected:
    RelPath rel(const fs::path& p) const { return fixed_path(p.lexically_relative(tmp_.path()).generic_string()); }
    std::expected<std::string, OsError> cached(std::string_view key, const fs::path& p) {
        return cached_sha256(cache_, key, root_, rel(p));
    }
    std::expected<std::string, OsError> rehash(std::string_view key, const fs::path& p) {
        return rehash_file(cache_, key, root_, rel(p));
    }

    TempDir tmp_;
    Root root_ = Root::open(tmp_.path()).value();
    HashCache cache_;
};

TEST_F(HashCacheFiles, FirstCheckHashesAndStoresSizeTimeAndDigest) {
    const auto p = tmp_ / "lib/a.jar";
    write_file(p, "hello");
    set_mtime(p, {1'600'000'000, 250'999'999});
    auto d = cached("lib/a.jar", p);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, sha256_hex("hello"));
    EXPECT_EQ(cache_.entries.at("lib/a.jar"), (CacheEntry{5, 1'600'000'000'250, sha256_hex("hello")}));

    const auto empty = tmp_ / "empty";
    write_file(empty, "");
    EXPECT_EQ(cached("empty", empty).value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(HashCacheFiles, AHitReturnsTheStoredTextWithoutReadingTheFile) {
    const auto p = tmp_ / "f";
    write_file(p, "abc");
    const auto t = mtime_of(p);
    cache_.entries["f"] = {3, mtime_millis(t.tv_sec, t.tv_nsec), "Stored Text"};
    EXPECT_EQ(cached("f", p).value(), "Stored Text");
    // Another key for the same file is a miss.
    EXPECT_EQ(cached("g", p).value(), sha256_hex("abc"));
}

TEST_F(HashCacheFiles, ContentChangedWithSizeAndTimeRestoredIsMissedByTheNormalCheckOnly) {
    const auto p = tmp_ / "options.txt";
    write_file(p, "aaaa");
    set_mtime(p, {1'650'000'000, 100'200'300});
    ASSERT_EQ(cached("options.txt", p).value(), sha256_hex("aaaa"));

    write_file(p, "bbbb");
    // The same millisecond, another nanosecond: the cache cannot tell.
    set_mtime(p, {1'650'000'000, 100'900'000});
    EXPECT_EQ(cached("options.txt", p).value(), sha256_hex("aaaa"));
    EXPECT_EQ(rehash("options.txt", p).value(), sha256_hex("bbbb"));
    EXPECT_EQ(cache_.entries.at("options.txt"), (CacheEntry{4, 1'650'000'000'100, sha256_hex("bbbb")}));
    EXPECT_EQ(cached("options.txt", p).value(), sha256_hex("bbbb"));
}

TEST_F(HashCacheFiles, ATouchedFileIsHashedAgainAndGetsTheNewTime) {
    const auto p = tmp_ / "f";
    write_file(p, "same");
    set_mtime(p, {1'000, 0});
    cache_.entries["f"] = {4, 1'000'000, "stale"};
    ASSERT_EQ(cached("f", p).value(), "stale");
    set_mtime(p, {1'000, 1'000'000});
    EXPECT_EQ(cached("f", p).value(), sha256_hex("same"));
    EXPECT_EQ(cache_.entries.at("f").mtime_millis, 1'000'001u);

    // A changed length alone is a miss as well.
    cache_.entries["f"] = {5, 1'000'001, "stale"};
    EXPECT_EQ(cached("f", p).value(), sha256_hex("same"));
}

TEST_F(HashCacheFiles, AFileDatedBefore1970StoresZero) {
    const auto p = tmp_ / "old";
    write_file(p, "x");
    set_mtime(p, {-315'619'200, 0});  // 1960-01-01
    ASSERT_TRUE(cached("old", p));
    EXPECT_EQ(cache_.entries.at("old").mtime_millis, 0u);
    ASSERT_TRUE(save_at(cache_, tmp_.path(), "cache/hashes.json"));
    EXPECT_NE(read_file_text(tmp_ / "cache/hashes.json").find(R"("old":{"size":1,"mtime_millis":0,)"),
              std::string::npos);
}

TEST_F(HashCacheFiles, FailuresLeaveTheEntryAlone) {
    cache_.entries["k"] = {1, 2, kDigestA};
    const HashCache before = cache_;
    struct Case {
        const char* what;
        fs::path path;
        const char* text;
    };
    fs::create_directories(tmp_ / "folder");
    const Case cases[] = {{"missing", tmp_ / "missing", "No such file or directory (os error 2)"},
                          {"folder", tmp_ / "folder", "Is a directory (os error 21)"}};
    for (const auto& c : cases) {
        auto a = cached("k", c.path);
        ASSERT_FALSE(a) << c.what;
        EXPECT_EQ(a.error().text(), c.text) << c.what;
        auto b = rehash("k", c.path);
        ASSERT_FALSE(b) << c.what;
        EXPECT_EQ(b.error().text(), c.text) << c.what;
        EXPECT_EQ(cache_, before) << c.what;
    }
}

// A link at the name or on the way is never read through: the check fails
// and the cache keeps nothing for it.
TEST_F(HashCacheFiles, ALinkIsNeverReadThrough) {
    const auto target = tmp_ / "outside/target";
    write_file(target, "through");
    fs::create_symlink(target, tmp_ / "link");
    fs::create_directory_symlink(tmp_ / "outside", tmp_ / "folder-link");
    for (const auto& p : {tmp_ / "link", tmp_ / "folder-link/target"}) {
        auto a = cached("k", p);
        ASSERT_FALSE(a) << p;
        EXPECT_EQ(a.error().code(), ELOOP) << p;
        ASSERT_FALSE(rehash("k", p)) << p;
    }
    EXPECT_TRUE(cache_.entries.empty());
    EXPECT_FALSE(cache_.changed);
}

// Only an entry that differs marks the cache changed, so a sync that
// confirmed every file writes nothing.
TEST_F(HashCacheFiles, OnlyAChangedEntryMarksTheCacheChanged) {
    const auto p = tmp_ / "f";
    write_file(p, "abc");
    ASSERT_TRUE(cached("f", p));
    EXPECT_TRUE(cache_.changed);
    cache_.changed = false;
    ASSERT_TRUE(cached("f", p));
    ASSERT_TRUE(rehash("f", p));
    remember(cache_, "f", cache_.entries.at("f"));
    EXPECT_FALSE(cache_.changed);
    remember(cache_, "f", {3, 0, sha256_hex("abc")});
    EXPECT_TRUE(cache_.changed);
}

// The compact reader and the general one read every text alike: what the
// writer writes, and texts just outside its form (escapes, a line end, keys
// out of order or twice, numbers out of range) that the general reader
// takes or refuses.
TEST(HashCacheFile, EveryFormReadsAsTheGeneralReaderReadsIt) {
    HashCache written;
    for (int i = 0; i < 300; ++i)
        written.entries["instances/x/main/mods/m" + std::to_string(i) + ".jar"] = {std::uint64_t(i), 7, kDigestA};
    written.entries["é"] = {1, 2, kDigestB};
    written.entries["tab\there"] = {1, 2, kDigestB};
    EXPECT_EQ(hash_cache_from_text(hash_cache_json(written)), written);
    const std::string d = kDigestA;
    const auto entry = [&](const char* key, const char* size, const char* time) {
        return std::string("\"") + key + R"(":{"size":)" + size + R"(,"mtime_millis":)" + time + R"(,"sha256":")" + d +
               "\"}";
    };
    const std::string head = R"({"entries":{)";
    const std::pair<std::string, HashCache> cases[] = {
        {head + entry("b", "1", "2") + "," + entry("a", "3", "4") + "}}",
         HashCache{{{"a", {3, 4, d}}, {"b", {1, 2, d}}}}},
        {head + entry("a", "1", "2") + "," + entry("a", "3", "4") + "}}", HashCache{{{"a", {3, 4, d}}}}},
        {head + entry("a", "1", "2") + "}}\n", HashCache{{{"a", {1, 2, d}}}}},
        {head + entry("a", "18446744073709551615", "2") + "}}", HashCache{{{"a", {18446744073709551615ull, 2, d}}}}},
        {head + entry("a", "18446744073709551616", "2") + "}}", HashCache{}},
        {head + entry("a", "01", "2") + "}}", HashCache{}},
        {head + entry("a", "1", "2") + "}", HashCache{}},
        {head + entry("a", "1", "2") + "}}x", HashCache{}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(hash_cache_from_text(text), want) << text;
}

// A key or digest with a byte that needs the general reader (an escape, a
// control character, a byte of UTF-8 or not, a quotation mark that ends it
// early) at any place of a 19-byte text, also at a digest's end where the
// text ends, and the plain bytes just beside those, read as the general
// reader alone reads them (a leading space sends the text its way); so does
// a text cut anywhere.
TEST(HashCacheFile, EveryByteAtEveryPlaceReadsAsTheGeneralReaderReadsIt) {
    const std::string_view marks[] = {
        "\\\\", "\\n",  "\\u0041", "\x01", "\x1f", "\t", "\x7f", "\xc3\xa9", "\xe2\x80\xae",
        "\xff", "\x80", "\"",      " ",    "!",    "#",  "[",    "]",        "~"};
    const auto text = [](const std::string& key, const std::string& digest) {
        return R"({"entries":{"a":{"size":1,"mtime_millis":2,"sha256":"d"},")" + key +
               R"(":{"size":3,"mtime_millis":4,"sha256":")" + digest + "\"}}}";
    };
    const auto general = [](const std::string& t) { return hash_cache_from_text(" " + t); };
    ASSERT_EQ(general(text("b", "e")), (HashCache{{{"a", {1, 2, "d"}}, {"b", {3, 4, "e"}}}}));
    int taken = 0;
    for (const std::string_view mark : marks) {
        for (std::size_t at = 0; at <= 18; ++at) {
            std::string t(19, 'b');
            t.replace(at, 1, mark);
            std::vector<std::string> wholes = {text(t, kDigestA), text("b", t + kDigestA.substr(19))};
            // The text's last bytes, looked at one by one, at each length.
            for (std::size_t n = 40; n < 48; ++n) wholes.push_back(text("b", kDigestA.substr(0, n) + t));
            for (const std::string& whole : wholes) {
                const HashCache want = general(whole);
                taken += want.entries.size() == 2;
                EXPECT_EQ(hash_cache_from_text(whole), want) << whole;
            }
        }
    }
    EXPECT_GT(taken, 300);
    const std::string whole = text(std::string(30, 'k'), kDigestA);
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_EQ(hash_cache_from_text(whole.substr(0, cut)), general(whole.substr(0, cut))) << cut;
}

// A digest of any length (a hand-edited or older file) reads and writes back
// byte for byte: a SHA-256 in hex is held in place, anything longer apart.
TEST(HashCacheFile, DigestsOfEveryFormWriteBackAsRead) {
    const std::string digests[] = {
        "",
        "x",
        std::string(63, 'a'),
        kDigestA,
        std::string(64, 'F'),
        std::string(65, 'c'),
        std::string(300, '7'),
        // As the writer spells them: UTF-8 as it is, a quote and a tab escaped.
        R"(é and \"quoted\")",
        R"(déjà\t)" + std::string(60, 'e'),
    };
    for (const auto& d : digests) {
        const std::string text = R"({"entries":{"a":{"size":1,"mtime_millis":2,"sha256":")" + d +
                                 R"("},"b":{"size":3,"mtime_millis":4,"sha256":")" + kDigestB + R"("}}})";
        const HashCache read = hash_cache_from_text(text);
        ASSERT_EQ(read.entries.size(), 2u) << d;
        EXPECT_EQ(hash_cache_json(read), text) << d;
        HashCache copy = read;
        EXPECT_EQ(copy, read) << d;
        HashCache moved = std::move(copy);
        EXPECT_EQ(hash_cache_json(moved), text) << d;
        // Stored again as it is: nothing changed.
        remember(moved, "a", read.entries.at("a"));
        EXPECT_FALSE(moved.changed) << d;
        remember(moved, "a", {1, 2, d + "0"});
        EXPECT_TRUE(moved.changed) << d;
        EXPECT_EQ(moved.entries.at("a").sha256, d + "0");
    }
}

// Keys stored after the cache was read, before, between and after its own,
// once or again, read back in byte order beside what a tree keyed by them
// holds, whatever the reads in between.
TEST(HashCacheEntries, KeysStoredInAnyOrderReadAsATreeHoldsThem) {
    std::mt19937 rng(68);
    for (int round = 0; round < 40; ++round) {
        std::map<std::string, CacheEntry, std::less<>> tree;
        HashCache cache;
        // Read from the file's form: every other key of a run.
        std::string text = R"({"entries":{)";
        for (int i = 0; i < 20; i += 2) {
            const std::string key = "instances/c/main/k" + std::to_string(100 + i);
            text += (i ? "," : "") + ("\"" + key + R"(":{"size":1,"mtime_millis":2,"sha256":")" + kDigestA + "\"}");
            tree[key] = {1, 2, kDigestA};
        }
        cache = hash_cache_from_text(text + "}}");
        ASSERT_EQ(cache.entries.size(), tree.size());
        for (int step = 0; step < 60; ++step) {
            const std::string key = "instances/c/main/k" + std::to_string(95 + rng() % 30);
            const std::uint64_t size = rng() % 4;
            // Now and then a digest longer than a SHA-256's text.
            const std::string digest(rng() % 5 == 0 ? 70 : 64, static_cast<char>('a' + rng() % 6));
            switch (rng() % 5) {
                case 0:
                case 1:
                    remember(cache, key, {size, 7, digest});
                    tree[key] = {size, 7, digest};
                    break;
                case 2:
                    cache.entries[key] = {size, 8, digest};
                    tree[key] = {size, 8, digest};
                    break;
                case 3: {
                    // A lookup between two stores sees both kinds of keys.
                    const auto want = tree.find(key);
                    const CacheEntry* got = cache.entries.lookup(key);
                    ASSERT_EQ(got != nullptr, want != tree.end()) << key;
                    if (got) EXPECT_EQ(*got, want->second) << key;
                    EXPECT_EQ(cache.entries.contains(key), want != tree.end()) << key;
                    break;
                }
                default: {
                    // A read in order merges what waited apart.
                    const auto want = tree.lower_bound(key);
                    const auto got = cache.entries.lower_bound(key);
                    ASSERT_EQ(got == cache.entries.end(), want == tree.end()) << key;
                    if (got != cache.entries.end()) EXPECT_EQ(got->first, want->first) << key;
                    break;
                }
            }
            ASSERT_EQ(cache.entries.size(), tree.size());
        }
        std::vector<std::pair<std::string, CacheEntry>> in_order(tree.begin(), tree.end());
        std::vector<std::pair<std::string, CacheEntry>> got(cache.entries.begin(), cache.entries.end());
        EXPECT_EQ(got, in_order) << "round " << round;
        HashCache rebuilt;
        for (const auto& [key, entry] : tree) rebuilt.entries[key] = entry;
        EXPECT_EQ(hash_cache_json(cache), hash_cache_json(rebuilt));
        EXPECT_EQ(hash_cache_from_text(hash_cache_json(cache)), cache);
    }
}

// The keys live in the entries' own store: they stay whole through copies
// and moves of the cache, after the cache they came from is gone, across
// many blocks of the store and for keys longer than a block.
TEST(HashCacheEntries, KeysOfEveryLengthOutliveCopiesAndMoves) {
    std::map<std::string, CacheEntry, std::less<>> tree;
    for (int i = 0; i < 4000; ++i) tree["instances/c/main/mods/m" + std::to_string(i) + ".jar"] = {1, 2, kDigestA};
    for (const std::size_t n : {1u, 100u, 16u * 1024 + 1, 70'000u}) tree[std::string(n, 'z')] = {3, 4, kDigestB};
    auto made = std::make_unique<HashCache>();
    // Backwards, so that most keys wait apart before they are merged.
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) remember(*made, it->first, it->second);
    HashCache copied = *made;
    made.reset();
    auto again = std::make_unique<HashCache>(copied);
    HashCache moved = std::move(*again);
    again.reset();
    HashCache assigned;
    assigned.entries["other"] = {5, 6, kDigestA};
    assigned = copied;
    for (const HashCache* cache : {&copied, &moved, &assigned}) {
        std::vector<std::pair<std::string, CacheEntry>> got(cache->entries.begin(), cache->entries.end());
        EXPECT_EQ(got, (std::vector<std::pair<std::string, CacheEntry>>(tree.begin(), tree.end())));
    }
    EXPECT_EQ(hash_cache_from_text(hash_cache_json(moved)), copied);
}

}  // namespace
}  // namespace orvalis::core
