/*
 * Checks on real temporary folders how the directory listing and the two path queries treat
 * symbolic links. The listing reports a link as a link, with its own size. entry_info describes
 * the path itself and target_info what it leads to, so a dangling link has an entry but no target.
 */
#include "fsutil/entries.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

TEST(Entries, ListingSeesLinksAsLinksAndNeverEntersThem) {
    TempDir tmp, outside;
    // Were the link to this folder entered, big.bin would add a fifth name to the four expected
    // below.
    write_file(outside / "big.bin", std::string(4096, 'x'));
    write_file(tmp / "a.txt", "12345");
    fs::create_directory(tmp / "sub");
    fs::create_directory_symlink(outside.path(), tmp / "to_outside");
    fs::create_symlink(tmp / "missing", tmp / "dangling");

    std::map<std::string, PathInfo> seen;
    for (const auto& e : list_entries(tmp.path())) seen[e.name] = e.info;
    // Must stop on a wrong count, since operator[] below inserts a default PathInfo for an absent
    // name.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen["a.txt"].kind, EntryKind::Other);
    EXPECT_EQ(seen["a.txt"].size, 5u);
    EXPECT_EQ(seen["sub"].kind, EntryKind::Folder);
    EXPECT_EQ(seen["to_outside"].kind, EntryKind::Link);
    // A symbolic link's size is the length of the path text it stores.
    EXPECT_EQ(seen["to_outside"].size, outside.path().native().size()) << "the link's own size, not its target's";
    EXPECT_EQ(seen["dangling"].kind, EntryKind::Link);

    EXPECT_TRUE(list_entries(tmp / "a.txt").empty());
    EXPECT_TRUE(list_entries(tmp / "nothing").empty());
}

TEST(Entries, PathInfoWithAndWithoutFollowingLinks) {
    TempDir tmp;
    fs::create_directory(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    fs::create_symlink(tmp / "missing", tmp / "dangling");
    struct Row {
        const char* name;
        std::optional<EntryKind> own, target;
    };
    for (const Row& row :
         {Row{"real", EntryKind::Folder, EntryKind::Folder}, Row{"link", EntryKind::Link, EntryKind::Folder},
          Row{"dangling", EntryKind::Link, std::nullopt}, Row{"missing", std::nullopt, std::nullopt}}) {
        const auto own = entry_info(tmp / row.name);
        const auto target = target_info(tmp / row.name);
        // An empty result maps to nullopt, so absence compares like a kind and is not
        // dereferenced.
        EXPECT_EQ(own ? std::optional(own->kind) : std::nullopt, row.own) << row.name;
        EXPECT_EQ(target ? std::optional(target->kind) : std::nullopt, row.target) << row.name;
    }
}

}  // namespace
}  // namespace orvalis::core
