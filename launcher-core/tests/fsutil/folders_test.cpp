// The folders one run holds open, on real folders with planted links and
// swaps: each folder opened once and never through a link, no more held than
// the bound allows, all closed when the run ends, none passed to a child.

#include "fsutil/folders.hpp"

#include "fsutil/root.hpp"

#include "testing/descriptors.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::is_folder_at;
using orvalis::testing::open_descriptors;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

RelPath place(std::string_view text) { return *checked_relative_path(text); }

TEST(FolderFds, EachFolderIsOpenedOnceAndAllAreClosedWhenTheRunEnds) {
    TempDir tmp;
    fs::create_directories(tmp / "root/a/b/c");
    fs::create_directories(tmp / "root/a/b/d");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    const std::size_t before = open_descriptors();
    {
        OpenFolders folders(FolderUse::Full, 16);
        int first = -1;
        for (const char* folder : {"a/b/c", "a/b/d", "a/b/c", "a", ""}) {
            auto lease = folders.open(*root, folder);
            ASSERT_TRUE(lease) << folder;
            EXPECT_TRUE(is_folder_at(lease->fd(), tmp / "root" / folder)) << folder;
            if (std::string_view(folder) == "a/b/c") {
                if (first < 0) first = lease->fd();
                EXPECT_EQ(lease->fd(), first) << "held, not opened again";
            }
        }
        // a, a/b, a/b/c and a/b/d; the root itself is its own.
        EXPECT_EQ(folders.held(), 4u);
        EXPECT_EQ(open_descriptors(), before + 4);
    }
    EXPECT_EQ(open_descriptors(), before);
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
    EXPECT_TRUE(is_folder_at(made->fd(), tmp / "root/a/b/c"));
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
    const std::size_t before = open_descriptors();
    {
        OpenFolders folders(FolderUse::Full, 3);
        auto kept = folders.open(*root, "f0");
        ASSERT_TRUE(kept);
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < kFolders; ++i) {
                const std::string folder = "f" + std::to_string(i) + "/in";
                auto lease = folders.open(*root, folder);
                ASSERT_TRUE(lease) << folder;
                EXPECT_TRUE(is_folder_at(lease->fd(), tmp / "root" / folder)) << folder;
                EXPECT_LE(folders.held(), 3u) << folder;
                // The held ones, and f0 kept alive by its lease.
                EXPECT_LE(open_descriptors(), before + 4) << folder;
            }
        }
        EXPECT_TRUE(is_folder_at(kept->fd(), tmp / "root/f0"));
        // Every held folder in use: one more is opened for its user alone.
        std::vector<OpenFolders::Lease> busy;
        for (int i = 1; i <= 3; ++i) busy.push_back(std::move(*folders.open(*root, "f" + std::to_string(i))));
        auto extra = folders.open(*root, "f9");
        ASSERT_TRUE(extra);
        EXPECT_TRUE(is_folder_at(extra->fd(), tmp / "root/f9"));
        EXPECT_LE(folders.held(), 3u);
        extra->reset();
        busy.clear();
        kept->reset();
        EXPECT_LE(open_descriptors(), before + 3);
    }
    EXPECT_EQ(open_descriptors(), before);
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

// Whether `folder` is held now: opened again, it gets no new descriptor.
bool held_now(OpenFolders& folders, const Root& root, std::string_view folder) {
    const std::size_t before = open_descriptors();
    auto again = folders.open(root, folder);
    return again && open_descriptors() == before;
}

// Holds every number of `fds` that is not open now, so that a folder opened
// afresh cannot be given the number it had before.
class NumbersTaken {
public:
    explicit NumbersTaken(const std::vector<int>& fds) {
        for (const int fd : fds)
            if (::fcntl(fd, F_GETFD) == -1 && ::dup2(0, fd) == fd) taken_.push_back(fd);
    }
    ~NumbersTaken() {
        for (const int fd : taken_) ::close(fd);
    }
    NumbersTaken(const NumbersTaken&) = delete;
    NumbersTaken& operator=(const NumbersTaken&) = delete;

private:
    std::vector<int> taken_;
};

// Past the bound the least recently used folder nobody is using goes: a
// folder used again moves to the front, a leased one is passed over.
TEST(FolderFds, TheLeastRecentlyUsedFolderNobodyUsesGoesFirst) {
    struct Row {
        std::size_t bound;
        std::vector<std::string> opened;  // in this order; a "*" after a name: its lease is kept
        std::vector<std::string> held;    // held afterwards
    };
    const Row rows[] = {
        {3, {"a", "b", "c", "a", "d"}, {"a", "c", "d"}},
        {3, {"a", "b", "c", "a", "b", "d", "e"}, {"b", "d", "e"}},
        {2, {"a*", "b", "c"}, {"a", "c"}},
        {2, {"a*", "b*", "c", "d"}, {"a", "b"}},
        {3, {"a", "b*", "c", "d", "e"}, {"b", "d", "e"}},
    };
    TempDir tmp;
    for (const char* f : {"a", "b", "c", "d", "e"}) fs::create_directories(tmp / "root" / f);
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    for (const Row& row : rows) {
        std::string what;
        for (const std::string& op : row.opened) what += op + " ";
        OpenFolders folders(FolderUse::AtCallsOnly, row.bound);
        std::vector<OpenFolders::Lease> kept;
        std::map<std::string, int> number;  // each folder's descriptor when last opened
        for (const std::string& op : row.opened) {
            const std::string folder = op.substr(0, op.find('*'));
            auto lease = folders.open(*root, folder);
            ASSERT_TRUE(lease) << what << folder;
            ASSERT_TRUE(is_folder_at(lease->fd(), tmp / "root" / folder)) << what << folder;
            number[folder] = lease->fd();
            if (op.ends_with('*')) kept.push_back(std::move(*lease));
        }
        EXPECT_EQ(folders.held(), row.held.size()) << what;
        std::vector<int> numbers;
        for (const auto& [folder, fd] : number) numbers.push_back(fd);
        const NumbersTaken taken(numbers);
        std::vector<OpenFolders::Lease> checked;
        for (const std::string& folder : row.held) {
            auto again = folders.open(*root, folder);
            ASSERT_TRUE(again) << what << folder;
            EXPECT_EQ(again->fd(), number[folder]) << what << folder << " was let go of";
            checked.push_back(std::move(*again));
        }
        EXPECT_EQ(folders.held(), row.held.size()) << what;
    }
}

// Every held folder leased and many more asked for: each lease names its
// folder and stays open, none more is held, and all close once let go.
TEST(FolderFds, LeasesPastTheBoundEachNameTheirFolder) {
    TempDir tmp;
    constexpr int kFolders = 40;
    for (int i = 0; i < kFolders; ++i) fs::create_directories(tmp / "root" / ("f" + std::to_string(i)) / "in");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    const std::size_t before = open_descriptors();
    {
        OpenFolders folders(FolderUse::Full, 4);
        std::vector<std::pair<std::string, OpenFolders::Lease>> leases;
        for (int i = 0; i < kFolders; ++i) {
            const std::string folder = "f" + std::to_string(i) + (i % 2 ? "/in" : "");
            auto lease = folders.open(*root, folder);
            ASSERT_TRUE(lease) << folder;
            leases.emplace_back(folder, std::move(*lease));
            EXPECT_LE(folders.held(), 4u) << folder;
        }
        for (const auto& [folder, lease] : leases)
            EXPECT_TRUE(is_folder_at(lease.fd(), tmp / "root" / folder)) << folder;
        EXPECT_LE(open_descriptors(), before + kFolders + 4);
        // Half let go, then as many new ones asked for: the room is reused.
        for (std::size_t i = 0; i < leases.size(); i += 2) leases[i].second.reset();
        for (int i = 0; i < kFolders; i += 2) {
            const std::string folder = "f" + std::to_string(i) + "/in";
            auto lease = folders.open(*root, folder);
            ASSERT_TRUE(lease) << folder;
            EXPECT_TRUE(is_folder_at(lease->fd(), tmp / "root" / folder)) << folder;
            EXPECT_LE(folders.held(), 4u) << folder;
        }
        for (std::size_t i = 1; i < leases.size(); i += 2)
            EXPECT_TRUE(is_folder_at(leases[i].second.fd(), tmp / "root" / leases[i].first)) << leases[i].first;
        leases.clear();
        EXPECT_EQ(open_descriptors(), before + folders.held());
        folders.forget(*root, "");
        EXPECT_EQ(folders.held(), 0u);
        EXPECT_EQ(open_descriptors(), before);
    }
    EXPECT_EQ(open_descriptors(), before);
}

// forget() lets go of the folder, those on its way and those below it, for
// its root alone; a lease on one of them keeps its folder open until it
// goes, and the next open resolves the place afresh.
TEST(FolderFds, ForgetLetsGoOfTheWayAndWhatIsBelowWhileLeasesKeepTheirs) {
    const std::vector<std::string> all = {"a", "a/b", "a/b/c", "a/bc", "a/x", "b"};
    struct Row {
        const char* forgotten;
        std::vector<std::string> left;
    };
    const Row rows[] = {
        {"a/b", {"a/bc", "a/x", "b"}},
        {"a", {"b"}},
        {"", {}},
        {"a/b/c", {"a/bc", "a/x", "b"}},
        {"a/bc", {"a/b", "a/b/c", "a/x", "b"}},
        {"c", {"a", "a/b", "a/b/c", "a/bc", "a/x", "b"}},
        {"a/b/c/d", {"a/bc", "a/x", "b"}},
    };
    TempDir tmp;
    fs::create_directories(tmp / "root/a/b/c/d");
    fs::create_directories(tmp / "root/a/bc");
    fs::create_directories(tmp / "root/a/x");
    fs::create_directories(tmp / "root/b");
    auto root = Root::open(tmp / "root");
    auto other = Root::open(tmp / "root");  // the same folder, another root
    ASSERT_TRUE(root && other);
    for (const Row& row : rows) {
        const std::string what = std::string("forget ") + row.forgotten;
        const std::size_t before = open_descriptors();
        {
            OpenFolders folders(FolderUse::AtCallsOnly, 64);
            std::map<std::string, OpenFolders::Lease> leases;
            for (const std::string& folder : all) leases[folder] = std::move(*folders.open(*root, folder));
            for (const std::string& folder : all) ASSERT_TRUE(folders.open(*other, folder)) << what;
            ASSERT_EQ(folders.held(), 2 * all.size());
            folders.forget(*root, row.forgotten);
            EXPECT_EQ(folders.held(), all.size() + row.left.size()) << what;
            for (const std::string& folder : all) {
                EXPECT_TRUE(is_folder_at(leases[folder].fd(), tmp / "root" / folder)) << what << ": " << folder;
                const bool left = std::find(row.left.begin(), row.left.end(), folder) != row.left.end();
                auto again = folders.open(*root, folder);
                ASSERT_TRUE(again) << what << ": " << folder;
                EXPECT_EQ(again->fd() == leases[folder].fd(), left) << what << ": " << folder;
                EXPECT_TRUE(is_folder_at(again->fd(), tmp / "root" / folder)) << what << ": " << folder;
                EXPECT_TRUE(held_now(folders, *other, folder)) << what << ": " << folder << " of the other root";
            }
            EXPECT_EQ(folders.held(), 2 * all.size()) << what;
            leases.clear();
            EXPECT_EQ(open_descriptors(), before + 2 * all.size()) << what;
        }
        EXPECT_EQ(open_descriptors(), before) << what;
    }
}

// A deep chain is opened one component at a time and held whole; a folder
// beside a held one is opened alone below its parent, and every part of
// the way is found again, also past the bound.
TEST(FolderFds, DeepChainsAndTheirSiblings) {
    TempDir tmp;
    constexpr int kDepth = 300;
    std::string deepest;
    for (int i = 0; i < kDepth; ++i) deepest += (i ? "/" : "") + std::string(i % 3 ? "d" : "dé");
    fs::create_directories(tmp / "root" / deepest);
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    auto way = [&](int depth) {  // the first `depth` components
        std::size_t end = 0;
        for (int i = 0; i < depth; ++i) end = deepest.find('/', end + 1);
        return deepest.substr(0, end);
    };
    {
        OpenFolders folders(FolderUse::AtCallsOnly, 1000);
        auto lease = folders.open(*root, deepest);
        ASSERT_TRUE(lease);
        EXPECT_TRUE(is_folder_at(lease->fd(), tmp / "root" / deepest));
        EXPECT_EQ(folders.held(), static_cast<std::size_t>(kDepth));
        for (int depth : {1, 2, 31, 32, 33, 150, kDepth}) EXPECT_TRUE(held_now(folders, *root, way(depth))) << depth;
        const std::size_t before = open_descriptors();
        auto sibling = folders.make(*root, way(150) + "/s");
        ASSERT_TRUE(sibling);
        EXPECT_TRUE(is_folder_at(sibling->fd(), tmp / "root" / (way(150) + "/s")));
        EXPECT_EQ(folders.held(), static_cast<std::size_t>(kDepth + 1)) << "the sibling alone is opened";
        EXPECT_EQ(open_descriptors(), before + 1);
        sibling->reset();
        folders.forget(*root, way(150));
        EXPECT_EQ(folders.held(), 0u) << "all on the way to it or below it";
        ASSERT_TRUE(folders.open(*root, way(100)));
        EXPECT_EQ(folders.held(), 100u);
    }
    {
        OpenFolders folders(FolderUse::Full, 5);
        auto made = folders.make(*root, deepest + "/new/newer");
        ASSERT_TRUE(made);
        EXPECT_TRUE(is_folder_at(made->fd(), tmp / "root" / deepest / "new/newer"));
        EXPECT_LE(folders.held(), 5u);
        EXPECT_TRUE(held_now(folders, *root, deepest + "/new"));
    }
}

// Names are taken byte for byte: composed and decomposed letters, bidi
// controls, a colon, the longest name a folder may have, and names that
// begin another.
TEST(FolderFds, NamesAreTakenByteForByte) {
    const std::string longest(255, 'n');
    std::string longest_utf8;
    while (longest_utf8.size() + 3 <= 255) longest_utf8 += "日";
    const std::vector<std::string> names = {
        "\xC3\xA9",   // é composed
        "e\xCC\x81",  // é decomposed
        "a\xE2\x80\xAE"
        "b",                                 // right-to-left override
        "\xE2\x80\x8F",                      // right-to-left mark alone
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",  // Hebrew
        "3:a",
        "a",
        "ab",
        " a ",
        longest,
        longest_utf8,
    };
    TempDir tmp;
    fs::create_directories(tmp / "root");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    OpenFolders folders(FolderUse::Full, 64);
    std::vector<OpenFolders::Lease> leases;
    for (const std::string& name : names) {
        auto made = folders.make(*root, name + "/" + name);
        ASSERT_TRUE(made) << name;
        EXPECT_TRUE(is_folder_at(made->fd(), tmp / "root" / name / name)) << name;
        leases.push_back(std::move(*made));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string folder = names[i] + "/" + names[i];
        EXPECT_TRUE(held_now(folders, *root, folder)) << names[i];
        auto again = folders.open(*root, folder);
        ASSERT_TRUE(again) << names[i];
        EXPECT_EQ(again->fd(), leases[i].fd()) << names[i];
        auto parent = folders.open(*root, names[i]);
        ASSERT_TRUE(parent) << names[i];
        EXPECT_TRUE(is_folder_at(parent->fd(), tmp / "root" / names[i])) << names[i];
    }
    EXPECT_EQ(folders.held(), 2 * names.size());
    const std::string too_long(256, 'n');
    for (const bool create : {false, true}) {
        auto failed = create ? folders.make(*root, "a/" + too_long) : folders.open(*root, "a/" + too_long);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code(), ENAMETOOLONG);
    }
}

// Many folders in and out of the table, in a fixed pseudo-random order with
// forgets between: each lease names its folder, one just opened is found
// again, and the table never holds more than its bound.
TEST(FolderFds, ManyFoldersInAndOutOfTheTable) {
    TempDir tmp;
    constexpr int kTop = 300;
    std::vector<std::string> folders_made;
    for (int i = 0; i < kTop; ++i) {
        for (int j = 0; j < 3; ++j) {
            folders_made.push_back("p" + std::to_string(i) + "/q" + std::to_string(j));
            fs::create_directories(tmp / "root" / folders_made.back());
        }
    }
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    const std::size_t before = open_descriptors();
    {
        // All held: every one is found again after the table grew.
        OpenFolders folders(FolderUse::AtCallsOnly, 4096);
        std::vector<int> fds;
        for (const std::string& f : folders_made) {
            auto lease = folders.open(*root, f);
            ASSERT_TRUE(lease) << f;
            fds.push_back(lease->fd());
        }
        EXPECT_EQ(folders.held(), folders_made.size() + kTop);
        for (std::size_t i = 0; i < folders_made.size(); ++i) {
            auto again = folders.open(*root, folders_made[i]);
            ASSERT_TRUE(again) << folders_made[i];
            EXPECT_EQ(again->fd(), fds[i]) << folders_made[i];
        }
        EXPECT_EQ(folders.held(), folders_made.size() + kTop);
        // Every third top folder forgotten (with all below it): the rest are
        // still found, however the table's cells moved to fill the gaps.
        for (int i = 0; i < kTop; i += 3) folders.forget(*root, "p" + std::to_string(i));
        EXPECT_EQ(folders.held(), (folders_made.size() + kTop) / 3 * 2);
        for (std::size_t i = 0; i < folders_made.size(); ++i) {
            if (i / 3 % 3 == 0) continue;
            auto again = folders.open(*root, folders_made[i]);
            ASSERT_TRUE(again) << folders_made[i];
            EXPECT_EQ(again->fd(), fds[i]) << folders_made[i] << " was lost";
        }
        EXPECT_EQ(folders.held(), (folders_made.size() + kTop) / 3 * 2);
    }
    EXPECT_EQ(open_descriptors(), before);
    {
        OpenFolders folders(FolderUse::AtCallsOnly, 64);
        std::uint32_t seed = 12345;
        auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        for (int op = 0; op < 4000; ++op) {
            const std::string& f = folders_made[next() % folders_made.size()];
            if (op % 37 == 0) {
                folders.forget(*root, next() % 2 ? f : f.substr(0, f.find('/')));
                continue;
            }
            auto lease = folders.open(*root, next() % 3 ? f : f.substr(0, f.find('/')));
            ASSERT_TRUE(lease) << op;
            ASSERT_LE(folders.held(), 64u) << op;
            auto again = folders.open(*root, f.substr(0, f.size()));
            ASSERT_TRUE(again) << op;
            ASSERT_TRUE(is_folder_at(again->fd(), tmp / "root" / f)) << op << " " << f;
            auto third = folders.open(*root, f);
            ASSERT_EQ(third->fd(), again->fd()) << op << " " << f << " was lost";
        }
    }
    EXPECT_EQ(open_descriptors(), before);
}

// A folder swapped for a link and forgotten while another thread is
// opening folders below it: what that thread opened below the old folder is
// not kept, so once both are done every place below resolves afresh through
// the root and meets the link.
TEST(FolderFds, AForgetWhileFoldersAreBeingOpenedKeepsNothingBelowTheOldPlace) {
    TempDir tmp;
    constexpr int kBelow = 300;
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(tmp / "root");
        fs::remove_all(tmp / "outside");
        for (int k = 0; k < kBelow; ++k) {
            fs::create_directories(tmp / "root/d" / ("x" + std::to_string(k)));
            fs::create_directories(tmp / "outside" / ("x" + std::to_string(k)));
        }
        auto root = Root::open(tmp / "root");
        ASSERT_TRUE(root);
        OpenFolders folders(FolderUse::AtCallsOnly, 4096);
        ASSERT_TRUE(folders.open(*root, "d"));
        std::atomic<int> reached{0};
        std::atomic<bool> stop{false};
        // Opening one new folder after another until told to stop, so that
        // one is most likely on its way when the forget comes.
        std::thread opener([&] {
            for (int k = 0; !stop.load(); ++k) {
                (void)folders.open(*root, "d/x" + std::to_string(k % kBelow));
                reached.store(k + 1);
            }
        });
        while (reached.load() < 10) std::this_thread::yield();
        fs::rename(tmp / "root/d", tmp / "root/moved");
        fs::create_directory_symlink(tmp / "outside", tmp / "root/d");
        folders.forget(*root, "d");
        stop.store(true);
        opener.join();
        for (int k = 0; k < kBelow; ++k) {
            const std::string folder = "d/x" + std::to_string(k);
            auto again = folders.open(*root, folder);
            ASSERT_FALSE(again) << "round " << round << ": " << folder << " was kept below the old folder";
            EXPECT_EQ(again.error().code(), ELOOP) << folder;
        }
    }
}

}  // namespace
}  // namespace orvalis::core
