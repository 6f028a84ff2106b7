// Where a client's files lie in the data folder, and the instance opened as a
// root of its own on real folders with planted links.

#include "fsutil/instance_layout.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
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
    EXPECT_EQ(instance_game_prefix("demo-1"), "instances/demo-1/main/");
    // The data-relative texts name the same places as the paths.
    EXPECT_EQ(fs::path("/d") / instance_game_prefix("c1"), instance_game_folder(data, "c1") / "");
}

TEST(InstanceLayout, OpeningMakesTheInstanceOnlyWhenAskedTo) {
    TempDir tmp;
    const fs::path data = tmp / "data";
    auto missing = open_instance(data, "c1", InstanceOpen::Existing);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ENOENT);
    EXPECT_FALSE(fs::exists(data));

    auto made = open_instance(data, "c1", InstanceOpen::Create);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->path(), instance_folder(data, "c1"));
    ASSERT_TRUE(made->write_atomic(manifest_in_instance(), "{}"));
    EXPECT_EQ(read_file_text(instance_manifest_path(data, "c1")), "{}");
    EXPECT_TRUE(open_instance(data, "c1", InstanceOpen::Existing));

    for (const char* bad : {"a/b", "..", "", "."}) {
        auto refused = open_instance(data, bad, InstanceOpen::Create);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().code(), EINVAL) << bad;
    }
}

TEST(InstanceLayout, ALinkAtTheInstanceIsFollowedOneAtInstancesIsNot) {
    TempDir tmp;
    fs::create_directories(tmp / "data/instances");
    fs::create_directories(tmp / "other-disk/harbor");
    fs::create_directory_symlink(tmp / "other-disk/harbor", tmp / "data/instances/harbor");
    auto harbor = open_instance(tmp / "data", "harbor", InstanceOpen::Create);
    ASSERT_TRUE(harbor) << harbor.error().text();
    ASSERT_TRUE(harbor->write_atomic(options_in_instance(), "o"));
    EXPECT_EQ(read_file_text(tmp / "other-disk/harbor/options.json"), "o");

    fs::create_directories(tmp / "linked/real-instances");
    fs::create_directories(tmp / "data2");
    fs::create_directory_symlink(tmp / "linked/real-instances", tmp / "data2/instances");
    for (InstanceOpen how : {InstanceOpen::Existing, InstanceOpen::Create}) {
        auto refused = open_instance(tmp / "data2", "c1", how);
        EXPECT_FALSE(refused);
    }
    EXPECT_TRUE(fs::is_empty(tmp / "linked/real-instances"));
}

}  // namespace
}  // namespace orvalis::core
