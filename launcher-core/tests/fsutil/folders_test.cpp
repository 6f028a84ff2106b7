// The folders one run holds open, on real folders with planted links and
// swaps: each folder opened once and never through a link, no more held than
// the bound allows, all closed when the run ends, none passed to a child.

#include "fsutil/folders.hpp"

#include "fsutil/root.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

RelPath place(std::string_view text) { return *checked_relative_path(text); }

// How many descriptors the process has open now.
std::size_t fds_open_now() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) n += e.path().filename() != ".";
    return n;
}

// Whether `fd` is the folder at `path` (the same inode on the same disk).
bool names_folder(int fd, const fs::path& path) {
    struct stat a {};
    struct stat b {};
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && S_ISDIR(a.st_mode) && a.st_ino == b.st_ino &&
           a.st_dev == b.st_dev;
}

TEST(FolderFds, EachFolderIsOpenedOnceAndAllAreClosedWhenTheRunEnds) {
    TempDir tmp;
    fs::create_directories(tmp / "root/a/b/c");
    fs::create_directories(tmp / "root/a/b/d");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    const std::size_t before = fds_open_now();
    {
        OpenFolders folders(FolderUse::Full, 16);
        int first = -1;
        for (const char* folder : {"a/b/c", "a/b/d", "a/b/c", "a", ""}) {
            auto lease = folders.open(*root, folder);
            ASSERT_TRUE(lease) << folder;
            EXPECT_TRUE(names_folder(lease->fd(), tmp / "root" / folder)) << folder;
            if (std::string_view(folder) == "a/b/c") {
                if (first < 0) first = lease->fd();
                EXPECT_EQ(lease->fd(), first) << "held, not opened again";
            }
        }
        // a, a/b, a/b/c and a/b/d; the root itself is its own.
        EXPECT_EQ(folders.held(), 4u);
        EXPECT_EQ(fds_open_now(), before + 4);
    }
    EXPECT_EQ(fds_open_now(), before);
}

TEST(FolderFds, NothingOnTheWayIsFollowedOrMadeThroughALinkOrAFile) {
    TempDir tmp;
    fs::create_directories(tmp / "outside/b/c");
    struct Row {
        const char* folder;   // asked for
        const char* planted;  // a link to the outside or a file stands here
        bool link;
        int open_error;
        int make_error;
    };
    const Row rows[] = {
        {"l/b/c", "l", true, ELOOP, ELOOP},       {"a/l/c", "a/l", true, ELOOP, ELOOP},
        {"a/b/l", "a/b/l", true, ELOOP, ELOOP},   {"f/b/c", "f", false, ENOTDIR, EEXIST},
        {"a/f/c", "a/f", false, ENOTDIR, EEXIST}, {"a/b/f", "a/b/f", false, ENOTDIR, EEXIST},
    };
    for (const FolderUse use : {FolderUse::Full, FolderUse::AtCallsOnly}) {
        for (const Row& row : rows) {
            const std::string what = std::string(row.folder) + (use == FolderUse::Full ? "" : " (at calls only)");
            fs::remove_all(tmp / "root");
            fs::create_directories(tmp / "root/a/b");
            const fs::path planted = tmp / "root" / row.planted;
            if (row.link) fs::create_directory_symlink(tmp / "outside", planted);
            else write_file(planted, "x");
            auto root = Root::open(tmp / "root");
            ASSERT_TRUE(root);
            OpenFolders folders(use, 16);
            auto opened = folders.open(*root, row.folder);
            ASSERT_FALSE(opened) << what;
            EXPECT_EQ(opened.error().code(), row.open_error) << what;
            auto made = folders.make(*root, row.folder);
            ASSERT_FALSE(made) << what;
            EXPECT_EQ(made.error().code(), row.make_error) << what;
            EXPECT_FALSE(TempSibling::create(folders, *root, place(std::string(row.folder) + "/x"))) << what;
            EXPECT_FALSE(fs::exists(tmp / "outside/b/c/x")) << what;
            EXPECT_EQ(std::distance(fs::recursive_directory_iterator(tmp / "outside"), {}), 2) << what;
        }
    }
}

TEST(FolderFds, MakesTheMissingFoldersBelowTheNearestHeldOne) {
    TempDir tmp;
    fs::create_directories(tmp / "root/a");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    OpenFolders folders(FolderUse::Full, 16);
    ASSERT_TRUE(folders.open(*root, "a"));
    auto made = folders.make(*root, "a/b/c");
    ASSERT_TRUE(made);
    EXPECT_TRUE(names_folder(made->fd(), tmp / "root/a/b/c"));
    EXPECT_FALSE(folders.open(*root, "a/x")) << "open makes nothing";
    EXPECT_FALSE(fs::exists(tmp / "root/a/x"));
}

// A folder renamed away mid-run and a link put in its place: the run goes
// on in the folder it opened, never through the link; once forgotten, the
// place is resolved afresh and the link refused.
TEST(FolderFds, AFolderSwappedForALinkMidRunIsNeverFollowed) {
    TempDir tmp;
    fs::create_directories(tmp / "root/d/sub");
    fs::create_directories(tmp / "outside/sub");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    OpenFolders folders(FolderUse::Full, 16);
    auto first = TempSibling::create(folders, *root, place("d/first"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->install());

    fs::rename(tmp / "root/d", tmp / "root/moved");
    fs::create_directory_symlink(tmp / "outside", tmp / "root/d");

    for (const char* target : {"d/second", "d/sub/third"}) {
        auto t = TempSibling::create(folders, *root, place(target));
        ASSERT_TRUE(t) << target;
        ASSERT_TRUE(t->install()) << target;
    }
    EXPECT_TRUE(fs::exists(tmp / "root/moved/second"));
    EXPECT_TRUE(fs::exists(tmp / "root/moved/sub/third"));

    folders.forget(*root, "d/sub");
    for (const char* folder : {"d", "d/sub"}) {
        auto again = folders.open(*root, folder);
        ASSERT_FALSE(again) << folder;
        EXPECT_EQ(again.error().code(), ELOOP) << folder;
    }
    EXPECT_FALSE(TempSibling::create(folders, *root, place("d/fourth")));
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(tmp / "outside"), {}), 1) << "written outside";
}

// More folders than the bound: never more held (nor open) than it allows,
// the least recently used going first, and a folder in use stays open
// until its lease goes, even once the cache has let go of it.
TEST(FolderFds, NeverHoldsMoreThanItsBound) {
    TempDir tmp;
    constexpr int kFolders = 12;
    for (int i = 0; i < kFolders; ++i) fs::create_directories(tmp / "root" / ("f" + std::to_string(i)) / "in");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    const std::size_t before = fds_open_now();
    {
        OpenFolders folders(FolderUse::Full, 3);
        auto kept = folders.open(*root, "f0");
        ASSERT_TRUE(kept);
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < kFolders; ++i) {
                const std::string folder = "f" + std::to_string(i) + "/in";
                auto lease = folders.open(*root, folder);
                ASSERT_TRUE(lease) << folder;
                EXPECT_TRUE(names_folder(lease->fd(), tmp / "root" / folder)) << folder;
                EXPECT_LE(folders.held(), 3u) << folder;
                // The held ones, and f0 kept alive by its lease.
                EXPECT_LE(fds_open_now(), before + 4) << folder;
            }
        }
        EXPECT_TRUE(names_folder(kept->fd(), tmp / "root/f0"));
        // Every held folder in use: one more is opened for its user alone.
        std::vector<OpenFolders::Lease> busy;
        for (int i = 1; i <= 3; ++i) busy.push_back(std::move(*folders.open(*root, "f" + std::to_string(i))));
        auto extra = folders.open(*root, "f9");
        ASSERT_TRUE(extra);
        EXPECT_TRUE(names_folder(extra->fd(), tmp / "root/f9"));
        EXPECT_LE(folders.held(), 3u);
        extra->reset();
        busy.clear();
        kept->reset();
        EXPECT_LE(fds_open_now(), before + 3);
    }
    EXPECT_EQ(fds_open_now(), before);
}

TEST(FolderFds, TheBoundLeavesMostOfTheDescriptorLimitToTheRest) {
    const std::size_t bound = held_folders_bound();
    rlimit rl{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
    EXPECT_GE(bound, 1u);
    EXPECT_LE(bound, 4096u);
    if (rl.rlim_cur != RLIM_INFINITY) {
        EXPECT_LE(bound, rl.rlim_cur / 4);
    }
    // Raised toward the hard limit, never past it.
    if (rl.rlim_max != RLIM_INFINITY) {
        EXPECT_GE(rl.rlim_cur, std::min<rlim_t>(rl.rlim_max, 16384));
    }
}

// A child started while a run holds its folders (the game, an archive
// reader) is handed none of them.
TEST(FolderFds, AForkedChildInheritsNone) {
    TempDir tmp;
    const fs::path marked = tmp / "root/held-by-the-run";
    fs::create_directories(marked / "below");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    OpenFolders folders(FolderUse::Full, 16);
    auto lease = folders.open(*root, "held-by-the-run/below");
    ASSERT_TRUE(lease);
    ASSERT_TRUE(folders.open(*root, "held-by-the-run"));

    const std::string command = "ls -l /proc/self/fd/ 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string listing;
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, child)) listing.append(buf, n);
    ASSERT_EQ(::pclose(child), 0) << listing;
    EXPECT_NE(listing.find("/proc/"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("held-by-the-run"), std::string::npos) << listing;
}

}  // namespace
}  // namespace orvalis::core
