// A walk's chain of folders on real folders with planted links, files and
// swaps: each folder it answers is the one at that place, reached without a
// link, whatever order the places come in; every descriptor closed at its
// end and no more held than its bound.

#include "fsutil/folders.hpp"

#include "fsutil/root.hpp"

#include "testing/descriptors.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::is_folder_at;
using orvalis::testing::open_descriptors;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

TEST(FolderChain, EachAnswerIsTheFolderAtItsPlaceInAnyOrderNeverThroughALink) {
    TempDir tmp;
    const fs::path root_path = tmp / "root";
    // Names that share their first bytes but not their first component, in
    // and out of byte order; UTF-8 and a bidi control; links and files where
    // folders are asked for.
    for (const char* f : {"a/b/c/d/e", "a/b/q", "a/bc", "a/c", "a b", "a-", "a.b/x", "ab/x", "A", "ü/ä", "x\u202Ey",
                          "mm/x", "deep/1/2/3/4/5/6/7/8"})
        fs::create_directories(root_path / f);
    fs::create_directories(tmp / "outside/c");
    fs::create_directory_symlink(tmp / "outside", root_path / "l");
    fs::create_directory_symlink(tmp / "outside", root_path / "a/l");
    write_file(root_path / "f", "x");
    write_file(root_path / "a/f", "x");
    auto root = Root::open(root_path);
    ASSERT_TRUE(root);
    struct Step {
        const char* folder;
        int error;  // 0: the folder itself is answered
    };
    const std::vector<Step> walk = {
        {"a", 0},         {"a/b", 0},        {"a/bc", 0},  // a sibling whose name begins with the held one's
        {"a/b/c/d/e", 0}, {"a/b/q", 0},                    // three left at once
        {"a", 0},         {"a b", 0},        {"a-", 0},
        {"a.b/x", 0},     {"a/b", 0},        {"ab/x", 0},
        {"A", 0},         {"", 0},           {"l", ELOOP},
        {"l/c", ELOOP},   {"a/l/c", ELOOP},  {"a/l", ELOOP},
        {"a/c", 0},  // a sibling of the link, right after it
        {"f", ENOTDIR},   {"f/x", ENOTDIR},  {"a/f/x", ENOTDIR},
        {"m", ENOENT},    {"m/x/y", ENOENT},  // below the one that failed
        {"mm/x", 0},                          // beside it, its name beginning with the missing one's
        {"m", ENOENT},    {"a/b", 0},        {"a/c/missing", ENOENT},  // fails after opening a/c, which is held now
        {"a/b/q", 0},                                                  // so a/b is not taken as held
        {"ü/ä", 0},       {"x\u202Ey", 0},   {"deep/1/2/3/4/5/6/7/8", 0},
        {"deep/1/2", 0},  {"a/b/c/d", 0},
    };
    // In the order above, sorted, and backwards.
    std::vector<Step> order_sorted = walk;
    std::sort(order_sorted.begin(), order_sorted.end(),
              [](const Step& a, const Step& b) { return std::string_view(a.folder) < std::string_view(b.folder); });
    const std::vector<Step> sorted = order_sorted;
    const std::vector<Step> backwards(walk.rbegin(), walk.rend());
    const std::size_t before = open_descriptors();
    for (const auto* order : {&walk, &sorted, &backwards}) {
        FolderChain chain(*root);
        for (const Step& step : *order) {
            auto fd = chain.open(step.folder);
            if (step.error != 0) {
                ASSERT_FALSE(fd) << step.folder;
                EXPECT_EQ(fd.error().code(), step.error) << step.folder;
                continue;
            }
            ASSERT_TRUE(fd) << step.folder << ": " << fd.error().code();
            EXPECT_TRUE(is_folder_at(*fd, root_path / step.folder)) << step.folder;
        }
    }
    EXPECT_EQ(open_descriptors(), before) << "every folder closed with its chain";
}

TEST(FolderChain, AFolderSwappedForALinkIsNeverFollowed) {
    TempDir tmp;
    const fs::path root_path = tmp / "root";
    fs::create_directories(root_path / "a/b/c");
    fs::create_directories(tmp / "outside/c");
    auto root = Root::open(root_path);
    ASSERT_TRUE(root);
    FolderChain chain(*root);
    ASSERT_TRUE(chain.open("a/b"));
    fs::rename(root_path / "a/b", root_path / "a/old");
    fs::create_directory_symlink(tmp / "outside", root_path / "a/b");
    // Held: the folder first opened there, wherever it went.
    auto below = chain.open("a/b/c");
    ASSERT_TRUE(below);
    EXPECT_TRUE(is_folder_at(*below, root_path / "a/old/c"));
    // Left and asked again: the link is met and refused.
    ASSERT_TRUE(chain.open("z").error().code() == ENOENT);
    auto again = chain.open("a/b/c");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code(), ELOOP);
}

TEST(FolderChain, HoldsNoMoreThanItsBoundAndClosesAllAtTheEnd) {
    TempDir tmp;
    const fs::path root_path = tmp / "root";
    for (int i = 0; i < 40; ++i) fs::create_directories(root_path / ("f" + std::to_string(i)) / "inner");
    auto root = Root::open(root_path);
    ASSERT_TRUE(root);
    const std::size_t before = open_descriptors();
    std::size_t most = 0;
    {
        FolderChain chain(*root, 6);
        for (int i = 0; i < 40; ++i) {
            auto fd = chain.open("f" + std::to_string(i) + "/inner");
            ASSERT_TRUE(fd);
            EXPECT_TRUE(is_folder_at(*fd, root_path / ("f" + std::to_string(i)) / "inner"));
            most = std::max(most, open_descriptors() - before);
        }
    }
    EXPECT_LE(most, 6u);
    EXPECT_GE(most, 4u) << "the folders left are closed together, not one by one";
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace orvalis::core
