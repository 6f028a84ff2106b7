/*
 * Checks listed_game_files against a plain std::map filled from the same index. Small indexes are
 * built from bare path lists, listed, and compared entry by entry with the map, so order, the
 * winner among repeated paths and the lengths from listed_sizes are all held to one simple model.
 * Further tests cover the refusal of paths that cannot be used and keys that must stay readable
 * after the list is moved. The lists point into the index they were made from, so each test keeps
 * its index alive while it reads them.
 */
#include "verify/listed_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

// The digest text and the size are both the entry's position, so two entries of one path still
// differ and a test can tell which of them was kept.
ClientIndex listing(const std::vector<std::string>& paths) {
    ClientIndex index;
    for (std::size_t i = 0; i < paths.size(); ++i)
        index.files.push_back({paths[i], std::to_string(i), i, std::nullopt});
    return index;
}

// The listed files as a tree filled in index order holds them: by the
// checked path's text, the later entry of a path in place of the earlier.
void expect_as_a_tree(const ClientIndex& index) {
    // std::map orders its string keys byte by byte as unsigned values, which is the order the list
    // has to follow for Cyrillic and non-UTF-8 names too.
    std::map<std::string, const FileEntry*> tree;
    // The result is dereferenced unchecked, so callers may pass only paths that
    // checked_relative_path accepts.
    for (const auto& e : index.files) tree[checked_relative_path(e.path)->text()] = &e;
    const auto listed = listed_game_files(index, {});
    ASSERT_TRUE(listed) << listed.error().text;
    ASSERT_EQ(listed->size(), tree.size());
    auto want = tree.begin();
    for (const auto& f : *listed) {
        EXPECT_EQ(f.key(), want->first);
        EXPECT_EQ(f.rel.text(), want->first);
        // Compares addresses, not contents: the list must point at the very entry of this index
        // that came last for the path.
        EXPECT_EQ(f.entry, want->second) << want->first;
        ++want;
    }
    const auto sizes = listed_sizes(*listed);
    ASSERT_EQ(sizes.size(), tree.size());
    want = tree.begin();
    for (const auto& [key, size] : sizes) {
        EXPECT_EQ(key, want->first);
        EXPECT_EQ(size, want->second->size);
        ++want;
    }
}

// Keys that tie on their first eight bytes, end inside them, are prefixes
// of one another, are respelled, repeat, or are long, in index order,
// reversed and shuffled.
TEST(ListedGameFiles, InAnyOrderTheyReadAsATreeFilledInIndexOrder) {
    // Both names are 4096 bytes long and differ only in the last one, so a comparison that stops
    // early would take them for one key.
    const std::string long_a = std::string(4095, 'x') + "a";
    const std::string long_b = std::string(4095, 'x') + "b";
    std::vector<std::string> paths = {"small/00/file-00000.bin",
                                      "small/01/file-00001.bin",
                                      "small/00/file-00256.bin",
                                      "small/00/file-0025",
                                      "small/00/file-00256.bix",
                                      "a",
                                      "a.b",
                                      "ab",
                                      "a b",
                                      "A",
                                      "abcdefgh",
                                      "abcdefg",
                                      "abcdefghi",
                                      "abcdefgi",
                                      "abcdefghijklmnop",
                                      "abcdefghijklmnopq",
                                      "abcdefghijklmno",
                                      "abcdefghijklmnoq",
                                      "abcdefghijklmnopa",
                                      "abcdefghijklmnpp",
                                      "./a",
                                      "a",
                                      "x//y",
                                      "x/./y",
                                      "x/y/",
                                      "мир/файл",
                                      "мир/файл2",
                                      "mods/\xE2\x80\xAE"
                                      "raj.txt",
                                      "mods/z",
                                      "\xC2\xA0nbsp",
                                      "\xff\xfe",
                                      long_a,
                                      long_b,
                                      long_a,
                                      "small/00/file-00000.bin"};
    // 7919 shares no factor with 1000, so the 300 numbers are distinct but jump about: i = 0, 1, 2
    // gives f/0, f/919, f/838.
    for (int i = 0; i < 300; ++i) paths.push_back("f/" + std::to_string(i * 7919 % 1000));
    ClientIndex index = listing(paths);
    expect_as_a_tree(index);
    std::reverse(paths.begin(), paths.end());
    expect_as_a_tree(listing(paths));
    // A fixed seed gives the same shuffles on each run, so a failure can be repeated.
    std::mt19937 rng(68);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(paths.begin(), paths.end(), rng);
        expect_as_a_tree(listing(paths));
    }
    // Sorted by the text as written, which is not the order of the checked paths: "./a" now stands
    // far from "a".
    std::sort(paths.begin(), paths.end());
    expect_as_a_tree(listing(paths));
    expect_as_a_tree(listing({}));
}

// Among several bad paths the one earliest in the index is named, so "../b" is reported and "/c"
// is not. The last row needs more than a look at direct neighbours: "a.b" sorts between "a" and
// "a/b", because '.' is 0x2E and '/' is 0x2F.
TEST(ListedGameFiles, TheFirstUnsafePathOrAFileThatIsAFolderIsRefused) {
    const struct {
        std::vector<std::string> paths;
        const char* error;
    } rows[] = {
        {{"a", "../b", "/c"}, "небезопасный путь: ../b"},
        {{"a", "b\\c", "d/../e"}, "небезопасный путь: b\\c"},
        {{"ok", "a\x7f"}, "небезопасный путь: a\x7f"},
        {{"x/y", "x"}, "индекс называет x и файлом, и папкой"},
        {{"a/b/c", "b", "a/b"}, "индекс называет a/b и файлом, и папкой"},
        {{"a.b", "a/b", "a"}, "индекс называет a и файлом, и папкой"},
    };
    for (const auto& row : rows) {
        const auto listed = listed_game_files(listing(row.paths), {});
        ASSERT_FALSE(listed) << row.error;
        EXPECT_EQ(listed.error().text, row.error);
    }
}

// The keys run from 8 to 107 bytes, so short ones that a string may hold within itself are tried
// along with long ones on the heap. A view into such an inner buffer would dangle once the list
// moved.
TEST(ListedGameFiles, TheirKeysOutliveAMoveOfTheList) {
    std::vector<std::string> paths;
    for (int i = 1; i <= 100; ++i) paths.push_back("folder/" + std::string(static_cast<std::size_t>(i), 'k'));
    const ClientIndex index = listing(paths);
    auto listed = listed_game_files(index, {});
    ASSERT_TRUE(listed);
    std::vector<ListedGameFiles> moved;
    moved.push_back(std::move(*listed));
    listed = ListedGameFiles{};                                                          // the moved-from list goes
    for (int i = 0; i < 10; ++i) moved.push_back(listed_game_files(index, {}).value());  // grows: moves the first
    std::size_t n = 0;
    for (const auto& f : moved.front()) {
        // The text compared with belongs to the index, which has not moved, so a key left pointing
        // at freed memory would show up as a difference.
        EXPECT_EQ(f.key(), f.entry->path.view());
        ++n;
    }
    EXPECT_EQ(n, paths.size());
}

}  // namespace
}  // namespace orvalis::core
