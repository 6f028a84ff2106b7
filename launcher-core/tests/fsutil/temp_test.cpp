// Unnamed temporary files on a real disk: nothing of one stands under any
// name before it is placed, a writer killed midway leaves nothing behind,
// and placing one replaces whatever stands at the target as itself.

#include "fsutil/root.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

RelPath unnamed_place(std::string_view text) { return *checked_relative_path(text); }

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(UnnamedTemp, NothingStandsUnderAnyNameUntilItIsPlaced) {
    TempDir tmp;
    write_file(tmp / "root/d/kept.txt", "kept");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    OpenFolders folders;
    auto t = TempSibling::unnamed(folders, *root, unnamed_place("d/new.bin"));
    ASSERT_TRUE(t) << t.error().text();
    ASSERT_EQ(::write(t->fd(), "whole", 5), 5);
    EXPECT_EQ(names_in(tmp / "root/d"), std::vector<std::string>{"kept.txt"}) << "seen before it was placed";
    ASSERT_TRUE(t->install());
    EXPECT_EQ(names_in(tmp / "root/d"), (std::vector<std::string>{"kept.txt", "new.bin"}));
    EXPECT_EQ(read_file_text(tmp / "root/d/new.bin"), "whole");
}

// A writer that dies with its file half written (a crash, a kill) leaves no
// name behind for a later run to find and tidy.
TEST(UnnamedTemp, AWriterKilledMidwayLeavesNothing) {
    TempDir tmp;
    fs::create_directories(tmp / "root/d");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OpenFolders folders;
        auto t = TempSibling::unnamed(folders, *root, unnamed_place("d/big.bin"));
        if (!t || ::write(t->fd(), "half", 4) != 4) ::_exit(1);
        ::_exit(0);  // no destructor runs, as in a crash
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::is_empty(tmp / "root/d")) << names_in(tmp / "root/d").front();
}

// Placing the file, by install and by commit, over whatever stands at the
// target: a file is replaced, a link is replaced as the link itself (what it
// points to untouched), a folder stays and the placing fails. No other name
// is left in the folder either way.
TEST(UnnamedTemp, PlacingReplacesWhatStandsThereAsItself) {
    struct Row {
        const char* what;
        std::function<void(const fs::path& target, const fs::path& outside)> plant;
        bool placed;
    };
    const std::vector<Row> rows = {
        {"nothing", [](const fs::path&, const fs::path&) {}, true},
        {"a file", [](const fs::path& t, const fs::path&) { write_file(t, "old"); }, true},
        {"a link to a file outside",
         [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "victim.txt", t); }, true},
        {"a dangling link", [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "gone.txt", t); }, true},
        {"a link to a folder outside", [](const fs::path& t, const fs::path& o) { fs::create_directory_symlink(o, t); },
         true},
        {"a folder", [](const fs::path& t, const fs::path&) { write_file(t / "inner.txt", "inner"); }, false},
    };
    for (const bool commit : {false, true}) {
        for (const auto& row : rows) {
            const std::string what = std::string(row.what) + (commit ? " (commit)" : " (install)");
            TempDir tmp;
            const fs::path outside = tmp / "outside";
            write_file(outside / "victim.txt", "victim");
            fs::create_directories(tmp / "root/d");
            const fs::path target = tmp / "root/d/file.bin";
            row.plant(target, outside);
            auto root = Root::open(tmp / "root");
            ASSERT_TRUE(root) << what;
            OpenFolders folders;
            {
                auto t = TempSibling::unnamed(folders, *root, unnamed_place("d/file.bin"));
                ASSERT_TRUE(t) << what;
                ASSERT_EQ(::write(t->fd(), "new", 3), 3) << what;
                const auto placed = commit ? t->commit() : t->install();
                EXPECT_EQ(placed.has_value(), row.placed) << what;
            }
            EXPECT_EQ(names_in(tmp / "root/d"), std::vector<std::string>{"file.bin"}) << what;
            if (row.placed) {
                EXPECT_FALSE(fs::is_symlink(target)) << what;
                EXPECT_EQ(read_file_text(target), "new") << what;
            } else {
                EXPECT_EQ(read_file_text(target / "inner.txt"), "inner") << what;
            }
            EXPECT_EQ(read_file_text(outside / "victim.txt"), "victim") << what;
            EXPECT_EQ(names_in(outside), std::vector<std::string>{"victim.txt"}) << what;
        }
    }
}

// A folder removed after the run opened it: the file cannot be made there,
// and the failure reads as for a named file (nothing there), so a caller
// that makes missing folders still recognises it.
TEST(UnnamedTemp, AFolderRemovedMeanwhileFailsAsMissing) {
    TempDir tmp;
    fs::create_directories(tmp / "root/d");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    OpenFolders folders;
    // An unnamed file first made and placed in a live folder.
    fs::create_directories(tmp / "root/e");
    auto first = TempSibling::unnamed(folders, *root, unnamed_place("e/f.bin"));
    ASSERT_TRUE(first && first->install());
    ASSERT_TRUE(folders.open(*root, "d"));
    fs::remove(tmp / "root/d");
    auto t = TempSibling::unnamed(folders, *root, unnamed_place("d/f.bin"));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().code(), ENOENT) << t.error().text();
}

}  // namespace
}  // namespace orvalis::core
