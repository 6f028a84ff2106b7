// Marked folders and link-free opening on real folders with planted links.

#include "fsutil/tree.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

// The layouts below spell this name out as a literal ".mark", so a change here has to be made
// there too.
constexpr std::string_view kMarker = ".mark";

// One row of the table: make plants something at dir, which does not exist yet, and may point
// links at outside, which already holds a marker and keep.txt. state is what marked_state must
// then report.
struct Layout {
    std::string name;
    std::function<void(const fs::path& dir, const fs::path& outside)> make;
    MarkedState state;
};

// Every way a path can be taken, with what it counts as.
std::vector<Layout> layouts() {
    return {
        {"absent", [](const fs::path&, const fs::path&) {}, MarkedState::Absent},
        {"marked_with_content",
         [](const fs::path& d, const fs::path&) {
             write_file(d / ".mark", "");
             write_file(d / "a/b.txt", "b");
         },
         MarkedState::Marked},
        {"only_the_marker", [](const fs::path& d, const fs::path&) { write_file(d / ".mark", ""); },
         MarkedState::Marked},
        {"empty_folder", [](const fs::path& d, const fs::path&) { fs::create_directories(d); }, MarkedState::Empty},
        {"a_file", [](const fs::path& d, const fs::path&) { write_file(d, "file"); }, MarkedState::Foreign},
        {"unmarked_with_content", [](const fs::path& d, const fs::path&) { write_file(d / "own.txt", "o"); },
         MarkedState::Foreign},
        {"link_to_a_marked_folder",
         [](const fs::path& d, const fs::path& out) { fs::create_directory_symlink(out, d); }, MarkedState::Foreign},
        {"link_to_an_empty_folder",
         [](const fs::path& d, const fs::path& out) {
             // The link needs a target of its own, since outside already holds a marker. Following
             // this link would report Empty instead of Foreign.
             fs::create_directories(out / "empty");
             fs::create_directory_symlink(out / "empty", d);
         },
         MarkedState::Foreign},
        {"marker_is_a_folder", [](const fs::path& d, const fs::path&) { fs::create_directories(d / ".mark"); },
         MarkedState::Foreign},
        {"marker_is_a_link_to_a_file",
         [](const fs::path& d, const fs::path& out) {
             fs::create_directories(d);
             // The target is a real regular file, so a check that followed the link would take the
             // folder for a marked one.
             fs::create_symlink(out / ".mark", d / ".mark");
         },
         MarkedState::Foreign},
    };
}

// Each layout gets fresh folders and is judged twice at the same path: first by marked_state, then
// by remove_marked_tree, which may succeed for the Marked rows alone. An absent path or an empty
// folder is therefore a failed removal too.
TEST(MarkedFolder, WhatStandsAtThePathIsSeenWithoutFollowingALink) {
    for (const auto& l : layouts()) {
        SCOPED_TRACE(l.name);
        TempDir dir, outside;
        // With this marker, a link to outside would look like a marked folder to code that follows
        // it.
        write_file(outside / ".mark", "");
        write_file(outside / "keep.txt", "k");
        l.make(dir / "app-1", outside.path());
        auto state = marked_state(dir / "app-1", kMarker);
        ASSERT_TRUE(state) << state.error().text();
        EXPECT_EQ(*state, l.state);

        auto removed = remove_marked_tree(dir / "app-1", kMarker);
        EXPECT_EQ(removed.has_value(), l.state == MarkedState::Marked);
        if (l.state == MarkedState::Marked) {
            // symlink_status looks at the name itself; a plain exists would follow a leftover link
            // and report a dangling one as gone.
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "app-1")));
        } else if (l.state != MarkedState::Absent) {
            // Absent must fail as well, but its error code is left open; whatever does stand there
            // without counting as marked gives EEXIST and stays in place.
            ASSERT_FALSE(removed);
            EXPECT_EQ(removed.error().code(), EEXIST);
            EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "app-1")));
        }
        EXPECT_EQ(read_file_text(outside / "keep.txt"), "k");
        EXPECT_TRUE(fs::exists(outside / ".mark"));
    }
}

TEST(MarkedFolder, RemovesLinksAsLinksAndEverythingNestedInside) {
    TempDir dir, outside;
    write_file(outside / "keep.txt", "k");
    // A nested file shows whether the removal descended through folder-link.
    write_file(outside / "sub/also.txt", "a");
    const fs::path tree = dir / "app-1";
    write_file(tree / ".mark", "");
    write_file(tree / "x/y/z/deep.txt", "d");
    write_file(tree / "x/file", "f");
    fs::create_directory_symlink(outside.path(), tree / "x/folder-link");
    fs::create_symlink(outside / "keep.txt", tree / "file-link");
    // Its target does not exist, so a removal that checked existence through the link would skip
    // it and then find the folder not empty.
    fs::create_symlink(tree / "missing", tree / "dangling");
    // Opening a pipe for reading blocks while it has no writer, so the removal has to unlink it by
    // name. The folder x already exists from the writes above.
    ASSERT_EQ(::mkfifo((tree / "x/pipe").c_str(), 0600), 0);
    ASSERT_TRUE(remove_marked_tree(tree, kMarker));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(read_file_text(outside / "keep.txt"), "k");
    EXPECT_EQ(read_file_text(outside / "sub/also.txt"), "a");
}

TEST(OpenBelowWithoutLinks, NoLinkBelowTheBaseIsFollowed) {
    TempDir dir, outside;
    write_file(outside / "secret.txt", "outside");
    // The same logs/latest.log stands under outside, so following a replaced logs or main folder
    // would open a file reading "outside" rather than fail for a missing one.
    write_file(outside / "logs/latest.log", "outside");
    write_file(dir / "real/main/logs/latest.log", "inside");
    fs::create_directory_symlink(dir / "real", dir / "linked-base");
    struct Case {
        std::string name;
        std::function<void(const fs::path& base)> make;  // on a copy of "real"
        // A link as the last name gives ELOOP, while a link in place of a folder on the way gives
        // ENOTDIR.
        int error;                                       // 0: opens and reads "inside"
    };
    const std::vector<Case> cases{
        {"plain", [](const fs::path&) {}, 0},
        {"log_is_a_link",
         [&](const fs::path& b) {
             // create_symlink fails on a taken name, so the real file has to go first.
             fs::remove(b / "main/logs/latest.log");
             fs::create_symlink(outside / "secret.txt", b / "main/logs/latest.log");
         },
         ELOOP},
        {"log_links_to_proc",
         [&](const fs::path& b) {
             fs::remove(b / "main/logs/latest.log");
             fs::create_symlink("/proc/self/environ", b / "main/logs/latest.log");
         },
         ELOOP},
        {"logs_folder_is_a_link",
         [&](const fs::path& b) {
             fs::remove_all(b / "main/logs");
             fs::create_directory_symlink(outside / "logs", b / "main/logs");
         },
         ENOTDIR},
        {"main_folder_is_a_link",
         [&](const fs::path& b) {
             fs::remove_all(b / "main");
             fs::create_directory_symlink(outside.path(), b / "main");
         },
         ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir copy;
        write_file(copy / "main/logs/latest.log", "inside");
        c.make(copy.path());
        auto fd = open_below_without_links(copy.path(), "main/logs/latest.log", O_RDONLY);
        if (c.error == 0) {
            ASSERT_TRUE(fd) << fd.error().text();
            char buf[16] = {};
            // "inside" is 6 bytes and the buffer starts zeroed, so the text is still terminated
            // when it becomes a string.
            EXPECT_EQ(::read(*fd, buf, sizeof buf), 6);
            EXPECT_EQ(std::string(buf), "inside");
            ::close(*fd);
        } else {
            ASSERT_FALSE(fd);
            EXPECT_EQ(fd.error().code(), c.error) << fd.error().text();
        }
    }
    // The base itself may be a link: the caller trusts it.
    auto through_base = open_below_without_links(dir / "linked-base", "main/logs/latest.log", O_RDONLY);
    ASSERT_TRUE(through_base) << through_base.error().text();
    ::close(*through_base);
    // The first two would resolve to the existing file under real, so EINVAL comes from the form
    // of the path: any ".." is refused, even one that stays below the base, and so is an empty
    // path.
    for (const char* climbing : {"../real/main/logs/latest.log", "main/../main/logs/latest.log", ""}) {
        auto refused = open_below_without_links(dir / "real", climbing, O_RDONLY);
        ASSERT_FALSE(refused) << climbing;
        EXPECT_EQ(refused.error().code(), EINVAL) << climbing;
    }
}

}  // namespace
}  // namespace orvalis::core
