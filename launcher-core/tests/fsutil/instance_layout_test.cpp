// Where a client's files lie in the data folder, and the instance opened as a
// root of its own on real folders with planted links.

#include "fsutil/instance_layout.hpp"

#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <iterator>
#include <string>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

TEST(InstanceLayout, EveryPlaceOfAnInstance) {
    const fs::path data = "/d";
    EXPECT_EQ(instances_folder(data), fs::path("/d/instances"));
    EXPECT_EQ(instance_folder(data, "c1"), fs::path("/d/instances/c1"));
    EXPECT_EQ(instance_game_folder(data, "c1"), fs::path("/d/instances/c1/main"));
    EXPECT_EQ(instance_manifest_path(data, "c1"), fs::path("/d/instances/c1/manifest.json"));
    EXPECT_EQ(instance_options_path(data, "c1"), fs::path("/d/instances/c1/options.json"));
    EXPECT_EQ(game_folder_in_instance().text(), "main");
    EXPECT_EQ(manifest_in_instance().text(), "manifest.json");
    EXPECT_EQ(options_in_instance().text(), "options.json");
    EXPECT_EQ(instances_prefix(), "instances/");
    // The closing slash keeps a comparison by prefix on a folder boundary: without it
    // "instances/demo-1/main" would also match "instances/demo-1/mainly".
    EXPECT_EQ(instance_game_prefix("demo-1"), "instances/demo-1/main/");
    // The data-relative texts name the same places as the paths.
    EXPECT_EQ(fs::path("/d") / instance_game_prefix("c1"), instance_game_folder(data, "c1") / "");
}

// Root::open gets a folder that is there, since it is made first; one that exists already is no
// error. If the opening still fails, value() throws and ends the test.
Root opened(const fs::path& dir) {
    fs::create_directories(dir);
    return Root::open(dir).value();
}

TEST(InstanceLayout, OpeningMakesTheInstanceOnlyWhenAskedTo) {
    TempDir tmp;
    const fs::path data = tmp / "data";
    const Root root = opened(data);
    auto missing = open_instance(root, "c1", InstanceOpen::Existing);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ENOENT);
    // The failed opening must not make even the parent folder, which would be easy to miss if only
    // c1 were looked at.
    EXPECT_FALSE(fs::exists(data / "instances"));

    // Two levels are missing at this point, instances and c1, and one call makes both.
    auto made = open_instance(root, "c1", InstanceOpen::Create);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->path(), instance_folder(data, "c1"));
    ASSERT_TRUE(made->write_atomic(manifest_in_instance(), "{}"));
    EXPECT_EQ(read_file_text(instance_manifest_path(data, "c1")), "{}");
    EXPECT_TRUE(open_instance(root, "c1", InstanceOpen::Existing));

    // The id has to be a single name exactly as written. The general path check would accept
    // "./c1" and turn it into "c1"; here it is refused with EINVAL like the others.
    for (const char* bad : {"a/b", "..", "", ".", "./c1"}) {
        auto refused = open_instance(root, bad, InstanceOpen::Create);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().code(), EINVAL) << bad;
    }
}

TEST(InstanceLayout, ALinkAtTheInstanceIsFollowedOneAtInstancesIsNot) {
    TempDir tmp;
    fs::create_directories(tmp / "data/instances");
    fs::create_directories(tmp / "other-disk/harbor");
    fs::create_directory_symlink(tmp / "other-disk/harbor", tmp / "data/instances/harbor");
    // Create is asked for although the name is taken by a link. The link has to be followed to the
    // folder it leads to, neither refused nor replaced, so the write below lands on the other
    // disk.
    auto harbor = open_instance(opened(tmp / "data"), "harbor", InstanceOpen::Create);
    ASSERT_TRUE(harbor) << harbor.error().text();
    ASSERT_TRUE(harbor->write_atomic(options_in_instance(), "o"));
    EXPECT_EQ(read_file_text(tmp / "other-disk/harbor/options.json"), "o");

    fs::create_directories(tmp / "linked/real-instances");
    fs::create_directories(tmp / "data2");
    fs::create_directory_symlink(tmp / "linked/real-instances", tmp / "data2/instances");
    // Both ways of opening must fail alike with ELOOP, and only the verb in the message differs.
    // The place named is instances, where the link stands, not c1 below it.
    for (InstanceOpen how : {InstanceOpen::Existing, InstanceOpen::Create}) {
        auto refused = open_instance(opened(tmp / "data2"), "c1", how);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), ELOOP);
        EXPECT_EQ(refused.error().text(), fmt::format("не удалось {} instances: на пути стоит символическая ссылка",
                                                      how == InstanceOpen::Create ? "создать папку" : "открыть"))
            << refused.error().text();
    }
    // Covers the Create round as well: making c1 through the link would have left a folder here.
    EXPECT_TRUE(fs::is_empty(tmp / "linked/real-instances"));
}

// Every opener of the layout refuses a link at the folder it opens and at
// each folder on the way, whether it may make folders or not, names the
// place, and leaves the link and its target as they were.
TEST(InstanceLayout, EveryOpenerRefusesALinkOnTheWayAndAtItsName) {
    struct Case {
        const char* link;  // the data-relative place that is a link
        // One function type lets openers with different signatures share the table. Each gets the
        // data folder's root and the way to open, and hands back the opened folder or the error.
        std::function<std::expected<Root, OsError>(const Root&, FolderOpen)> open;
    };
    const Case cases[] = {
        {"cache", [](const Root& d, FolderOpen how) { return layout_folder(d, fixed_path("cache/banners"), how); }},
        {"cache/banners",
         [](const Root& d, FolderOpen how) { return layout_folder(d, fixed_path("cache/banners"), how); }},
        {"config", [](const Root& d, FolderOpen how) { return layout_folder(d, fixed_path("config"), how); }},
        {"instances", [](const Root& d, FolderOpen how) { return open_instance(d, "c1", how); }},
        {"instances/c1/main",
         [](const Root& d, FolderOpen how) -> std::expected<Root, OsError> {
             // The game folder is opened from the instance's root, so this takes two steps. In
             // this row the instance is a real folder and opens; the link is met in the second
             // step. An error of the first step is passed on as it is.
             auto instance = open_instance(d, "c1", how);
             if (!instance) return instance;
             return open_game_folder(*instance, how);
         }},
    };
    for (const auto& c : cases) {
        for (FolderOpen how : {FolderOpen::Existing, FolderOpen::Create}) {
            // A fresh tree for each pair, so a folder made in one round cannot help or hinder the
            // next.
            TempDir tmp;
            const fs::path data = tmp / "data";
            write_file(tmp / "outside/keep.txt", "kept");
            // Only the folders above the link are made, as real ones: for "cache/banners" that is
            // data/cache, for "cache" just data. The planted link is then the one obstacle on the
            // way.
            fs::create_directories((data / c.link).parent_path());
            fs::create_directory_symlink(tmp / "outside", data / c.link);
            auto refused = c.open(opened(data), how);
            ASSERT_FALSE(refused) << c.link;
            EXPECT_EQ(refused.error().code(), ELOOP) << c.link;
            // Named as below the data folder, with what was being done.
            const std::string doing = how == FolderOpen::Create ? "не удалось создать папку " : "не удалось открыть ";
            // Only the start is compared, as the reason follows the place. For the last row the
            // text must begin at "instances/c1/main" although the folder was opened from the
            // instance's root, not from the data folder.
            EXPECT_TRUE(refused.error().text().starts_with(doing + std::string(c.link))) << refused.error().text();
            EXPECT_TRUE(fs::is_symlink(data / c.link)) << c.link;
            // keep.txt is the one entry. For the "cache" row, a banners folder made through the
            // link would raise the count to 2.
            EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "outside"), fs::directory_iterator()), 1) << c.link;
        }
    }
}

}  // namespace
}  // namespace orvalis::core
