/*
 * Runs the launcher settings commands on an AppState built over a temporary data folder and a fake
 * memory query. No settings file exists until a test writes one, through save_settings, through a
 * command or as raw text. The commands are then checked by what they return or by loading the file
 * again. Tests that need another folder or a failing memory query build a second state with
 * make_state.
 */
#include "settings/launcher_settings.hpp"

#include "testing/data_root.hpp"

#include "json/writer.hpp"
#include "platform/fake/memory.hpp"
#include "testing/temp_dir.hpp"

#include "settings/memory_sizes.hpp"

#include <gtest/gtest.h>

namespace orvalis::app {
namespace {

using orvalis::testing::data_root;

using orvalis::testing::TempDir;
using test::kMiB;

class LauncherSettingsCommands : public ::testing::Test {
protected:
    // Passing std::nullopt for total_bytes makes a state whose memory query fails.
    AppState make_state(std::filesystem::path dir, std::optional<std::uint64_t> total_bytes = 16384 * kMiB) {
        return AppState(AppStateInit{.data_dir = std::move(dir),
                                     .memory = std::make_shared<platform::FakeMemoryInfo>(total_bytes)});
    }
    TempDir tmp;
    // Must stay below tmp: members are initialised in declaration order, and make_state reads the
    // folder's path.
    AppState state = make_state(tmp.path());
};

// A fresh install: update notices are on, everything else off or none.
TEST_F(LauncherSettingsCommands, ViewWithoutFileShowsTheDefaultsInByteOrder) {
    EXPECT_EQ(json::write_compact(get_launcher_settings(state)),
              R"({"autoMemory":false,"autoUpdate":true,"debugMode":false,"defaultMemoryMb":null,"gameDir":")" +
                  tmp.path().string() + R"(","minimizeOnLaunch":false,"totalMemoryMb":16384})");
}

TEST_F(LauncherSettingsCommands, ViewShowsStoredValuesAndNullMemoryOnFailedQuery) {
    Settings s;
    s.default_memory_mb = 3072;
    s.minimize_on_launch = true;
    s.auto_update = true;
    ASSERT_TRUE(save_settings(data_root(tmp.path()), s).has_value());
    // The second state shares the folder, so it sees the file saved above. Its failed query turns
    // only totalMemoryMb into null; the stored 3072 is still shown.
    auto failing = make_state(tmp.path(), std::nullopt);
    EXPECT_EQ(json::write_compact(get_launcher_settings(failing)),
              R"({"autoMemory":false,"autoUpdate":true,"debugMode":false,"defaultMemoryMb":3072,"gameDir":")" +
                  tmp.path().string() + R"(","minimizeOnLaunch":true,"totalMemoryMb":null})");
}

TEST_F(LauncherSettingsCommands, GameDirReplacesIllFormedBytes) {
    // The byte FF cannot occur in UTF-8. The literal is split because a following b would be read
    // as one more hex digit of the escape.
    auto odd =
        make_state(std::filesystem::path("/tmp/a\xFF"
                                         "b"));
    const json::Value view = get_launcher_settings(odd);
    // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8, and its neighbours stay as they
    // were.
    EXPECT_EQ(view.get("gameDir")->as_string(),
              "/tmp/a\xEF\xBF\xBD"
              "b");
}

TEST_F(LauncherSettingsCommands, AutoMemoryIgnoresTheSettings) {
    Settings s;
    s.memory_mb["c"] = 1;
    ASSERT_TRUE(save_settings(data_root(tmp.path()), s).has_value());
    // The maximum lies below the minimum here, so the minimum wins; the 1 stored for the client
    // plays no part.
    EXPECT_EQ(auto_memory(state, 2048, 1024), 2048u);
    EXPECT_EQ(auto_memory(state, 1024, 8192), 8192u);
    EXPECT_EQ(auto_memory(make_state(tmp.path(), std::nullopt), 1024, 8192), std::nullopt);
}

TEST_F(LauncherSettingsCommands, SetSettingsStoresAnyIdAndReplacesEarlierValue) {
    ASSERT_TRUE(set_settings(state, "c", 1024).has_value());
    ASSERT_TRUE(set_settings(state, "c", 2048).has_value());
    ASSERT_TRUE(set_settings(state, "", 512).has_value());
    auto s = load_settings(data_root(tmp.path()));
    EXPECT_EQ(s.memory_mb, (std::map<std::string, std::uint32_t>{{"", 512}, {"c", 2048}}));
}

TEST_F(LauncherSettingsCommands, TogglePinnedAppendsRemovesAndMovesToTheEnd) {
    EXPECT_EQ(toggle_pinned(state, "a").value(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(toggle_pinned(state, "b").value(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(toggle_pinned(state, "c").value(), (std::vector<std::string>{"a", "b", "c"}));
    // Removing from the middle keeps the order of the rest. Pinning a again further down puts it
    // behind c, although it once came first.
    EXPECT_EQ(toggle_pinned(state, "b").value(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(toggle_pinned(state, "a").value(), (std::vector<std::string>{"c"}));
    EXPECT_EQ(toggle_pinned(state, "a").value(), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(get_pinned(state), (std::vector<std::string>{"c", "a"}));
}

TEST_F(LauncherSettingsCommands, TogglePinnedRemovesOnlyTheFirstOfRepeatedEntries) {
    // Written as raw text because toggling cannot produce a repeated entry: a second toggle of x
    // would remove it.
    orvalis::testing::write_file(settings_path(tmp.path()), R"({"pinned":["x","y","x"]})");
    EXPECT_EQ(toggle_pinned(state, "x").value(), (std::vector<std::string>{"y", "x"}));
}

TEST_F(LauncherSettingsCommands, FailedSaveAnswersTheSystemTextAndStoresNothing) {
    // A regular file in place of the data folder means that no config folder can be created
    // beneath it.
    orvalis::testing::write_file(tmp / "file", "x");
    auto broken = make_state(tmp / "file");
    const std::string text = (tmp / "file").string() + ": Not a directory (os error 20)";
    EXPECT_EQ(core::error_text(toggle_pinned(broken, "a").error()), text);
    EXPECT_EQ(core::error_text(set_settings(broken, "a", 1).error()), text);
    EXPECT_TRUE(get_pinned(broken).empty());
}

}  // namespace
}  // namespace orvalis::app
