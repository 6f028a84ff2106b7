/*
 * Pins down the settings document: how text is parsed, how it is written, and how load, save and
 * update treat the file. Parsing has two base results, and much here depends on telling them
 * apart: a readable document without keys has auto_update on, while an unreadable one gives
 * Settings{} with it off. The file tests work in a temporary data folder and compare loaded
 * values, exact text or file metadata. Writers that load, change and save must hold settings_lock
 * for the whole sequence.
 */
#include "settings/settings.hpp"

#include "testing/data_root.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

using orvalis::testing::data_root;

using orvalis::testing::TempDir;

// The value of a readable document without keys. It differs from Settings{} in auto_update alone,
// which lets a test see whether a document was accepted or rejected.
Settings readable_default() {
    Settings s;
    s.auto_update = true;
    return s;
}

// The name becomes the suffix of the test's name through the generator at the end of the table, so
// it must be unique and hold only letters, digits and underscores.
struct ParseCase {
    std::string name;
    std::string text;
    Settings expected;
};

// Builds an expected value for a readable document: change edits the keyless default in place.
Settings with(auto change) {
    Settings s = readable_default();
    change(s);
    return s;
}

class ParseSettings : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettings, ReadsTheDocumentOrTheEmptyValue) {
    EXPECT_EQ(parse_settings(GetParam().text), GetParam().expected);
}

// One bad member rejects the whole document, while unknown keys are skipped. Null is accepted for
// regionId, baseUrl and defaultMemoryMb but not for the map, the list or debugMode. A repeated id
// inside memoryMb keeps the last value, yet a repeated top-level key is an error even if both
// values agree. Memory sizes must be written as plain integers: 1e3 is refused although it equals
// 1000, and 4294967295 is the largest that fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSettings,
    ::testing::Values(
        ParseCase{"EmptyObjectHasAutoUpdate", "{}", readable_default()},
        ParseCase{"WhitespaceAround", " \t\r\n{} \n", readable_default()},
        ParseCase{"Full",
                  R"({"regionId":"ru","baseUrl":"https://b","memoryMb":{"x":4096,"a":1},"pinned":["p","q"],
                      "defaultMemoryMb":2048,"minimizeOnLaunch":true,"autoUpdate":false,"debugMode":true,"autoMemory":true})",
                  [] {
                      // Starts from Settings{} and not from readable_default, because this
                      // document turns autoUpdate off itself.
                      Settings s;
                      s.region_id = "ru";
                      s.base_url = "https://b";
                      s.memory_mb = {{"a", 1}, {"x", 4096}};
                      s.pinned = {"p", "q"};
                      s.default_memory_mb = 2048;
                      s.minimize_on_launch = true;
                      s.debug_mode = true;
                      s.auto_memory = true;
                      return s;
                  }()},
        ParseCase{"NullRegionAndDefaultMemoryAreNone", R"({"regionId":null,"baseUrl":null,"defaultMemoryMb":null})",
                  readable_default()},
        ParseCase{"OtherKeysIgnored", R"({"theme":{"deep":[1,2,{"x":null}]},"debugMode":true})",
                  with([](Settings& s) { s.debug_mode = true; })},
        ParseCase{"MemoryMaxU32", R"({"memoryMb":{"c":4294967295}})",
                  with([](Settings& s) { s.memory_mb["c"] = 4294967295u; })},
        ParseCase{"RepeatedMemoryKeyKeepsLast", R"({"memoryMb":{"c":1,"c":2}})",
                  with([](Settings& s) { s.memory_mb["c"] = 2; })},
        ParseCase{"EscapedKeyMatches", R"({"debug\u004dode":true})", with([](Settings& s) { s.debug_mode = true; })},
        // Everything below is unreadable: the empty value, autoUpdate false.
        ParseCase{"Empty", "", Settings{}}, ParseCase{"PinnedString", R"({"pinned":"a"})", Settings{}},
        ParseCase{"MemoryNegative", R"({"memoryMb":{"c":-1}})", Settings{}},
        ParseCase{"MemoryFraction", R"({"memoryMb":{"c":1.5}})", Settings{}},
        ParseCase{"MemoryExponent", R"({"memoryMb":{"c":1e3}})", Settings{}},
        ParseCase{"MemoryAboveU32", R"({"memoryMb":{"c":4294967296}})", Settings{}},
        ParseCase{"MemoryNull", R"({"memoryMb":null})", Settings{}},
        ParseCase{"PinnedNull", R"({"pinned":null})", Settings{}},
        ParseCase{"DebugModeNull", R"({"debugMode":null})", Settings{}},
        ParseCase{"DefaultMemoryQuoted", R"({"defaultMemoryMb":"1"})", Settings{}},
        ParseCase{"DuplicateTopLevelKey", R"({"debugMode":true,"debugMode":true})", Settings{}},
        ParseCase{"TrailingText", R"({} x)", Settings{}}, ParseCase{"NotJson", "nope", Settings{}},
        ParseCase{"TopLevelArray", R"([null,null,{},[],null,false,true,false,false])", Settings{}},
        ParseCase{"TopLevelString", R"("x")", Settings{}}, ParseCase{"ByteOrderMark", "\xEF\xBB\xBF{}", Settings{}},
        ParseCase{"BadUtf8InString", "{\"regionId\":\"\xFF\"}", Settings{}}),
    [](const auto& param_info) { return param_info.param.name; });

// The region, base URL, pinned list and default memory are left out when unset or empty, but
// memoryMb is written even as an empty object. The text ends at the brace, without a newline.
TEST(SettingsDocument, EmptySettingsWriteTheFiveAlwaysPresentMembers) {
    EXPECT_EQ(settings_document(Settings{}),
              "{\n"
              "  \"memoryMb\": {},\n"
              "  \"minimizeOnLaunch\": false,\n"
              "  \"autoUpdate\": false,\n"
              "  \"debugMode\": false,\n"
              "  \"autoMemory\": false\n"
              "}");
}

TEST(SettingsDocument, FullSettingsInDeclarationOrderWithIdsInByteOrder) {
    Settings s;
    s.region_id = "eu";
    s.base_url = "https://e\"u";
    // Byte order puts Z (5A) before a (61), and é last because its UTF-8 form starts with C3. The
    // pinned list below is not sorted and keeps the order given.
    s.memory_mb = {{"é", 3}, {"b", 2}, {"Z", 1}, {"a", 4}};
    s.pinned = {"z", "Россия"};
    s.default_memory_mb = 4096;
    s.auto_update = true;
    EXPECT_EQ(settings_document(s),
              "{\n"
              "  \"regionId\": \"eu\",\n"
              "  \"baseUrl\": \"https://e\\\"u\",\n"
              "  \"memoryMb\": {\n"
              "    \"Z\": 1,\n"
              "    \"a\": 4,\n"
              "    \"b\": 2,\n"
              "    \"é\": 3\n"
              "  },\n"
              "  \"pinned\": [\n"
              "    \"z\",\n"
              "    \"Россия\"\n"
              "  ],\n"
              "  \"defaultMemoryMb\": 4096,\n"
              "  \"minimizeOnLaunch\": false,\n"
              "  \"autoUpdate\": true,\n"
              "  \"debugMode\": false,\n"
              "  \"autoMemory\": false\n"
              "}");
    // Reading the text back must restore the escaped quote and the non-ASCII ids unchanged.
    EXPECT_EQ(parse_settings(settings_document(s)), s);
}

TEST(LoadSettings, MissingFileReadsAsADocumentWithoutKeysAutoUpdateOn) {
    TempDir tmp;
    EXPECT_EQ(load_settings(data_root(tmp.path())), readable_default());
}

TEST(LoadSettings, TheFirstSaveOnAFreshInstallKeepsUpdateNoticesOn) {
    TempDir tmp;
    // The change is made on the loaded value, where the missing file has already set auto_update.
    // Starting from Settings{} would store false and switch the notices off.
    Settings s = load_settings(data_root(tmp.path()));
    s.pinned.push_back("alpha");
    ASSERT_TRUE(save_settings(data_root(tmp.path()), s));
    EXPECT_TRUE(load_settings(data_root(tmp.path())).auto_update);
    // The text is checked as well because a document that lacked the key would also load as true.
    EXPECT_NE(orvalis::testing::read_file_text(settings_path(tmp.path())).find("\"autoUpdate\": true"),
              std::string::npos);
}

TEST(LoadSettings, ReadingAMalformedFileNeverChangesIt) {
    TempDir tmp;
    // Unreadable twice over: it begins with a byte order mark and breaks off before a value.
    const std::string bad = "\xEF\xBB\xBF{\"pinned\": \"a\", \"x\": ";
    orvalis::testing::write_file(settings_path(tmp.path()), bad);
    struct stat before {};
    ::stat(settings_path(tmp.path()).c_str(), &before);
    EXPECT_EQ(load_settings(data_root(tmp.path())), Settings{});
    struct stat after {};
    ::stat(settings_path(tmp.path()).c_str(), &after);
    EXPECT_EQ(orvalis::testing::read_file_text(settings_path(tmp.path())), bad);
    // Comparing the text alone would miss a rewrite with the same bytes. Writing in place would
    // show in the modification time, and replacing the file by a new one in the inode.
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(SaveSettings, CreatesConfigFolderAndReplacesTheFileWhole) {
    TempDir tmp;
    Settings s;
    s.pinned = {"a"};
    // The data folder does not exist yet either, so the save has to create both levels.
    ASSERT_TRUE(save_settings(data_root(tmp / "data"), s).has_value());
    EXPECT_EQ(orvalis::testing::read_file_text(tmp / "data/config/settings.json"), settings_document(s));
    EXPECT_FALSE(std::filesystem::exists(tmp / "data/config/settings.json.tmp"));
    // The second document has no pinned list, so an entry kept from the first would show up in the
    // comparison.
    s.pinned.clear();
    ASSERT_TRUE(save_settings(data_root(tmp / "data"), s).has_value());
    EXPECT_EQ(load_settings(data_root(tmp / "data")), s);
}

TEST(SaveSettings, UnwritableDataDirAnswersTheSystemTextUnchanged) {
    TempDir tmp;
    orvalis::testing::write_file(tmp / "file", "x");
    // The data folder is a regular file here, so nothing can be created below it. The error names
    // that path and not the config folder.
    AppState state{AppStateInit{.data_dir = tmp / "file"}};
    auto r = save_settings(state, Settings{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(core::error_text(r.error()), (tmp / "file").string() + ": Not a directory (os error 20)");
}

TEST(SaveSettings, FailedWriteLeavesThePreviousDocument) {
    // A link where the config folder goes is not written through: the
    // document it leads to stays, and so does one at the old temporary name.
    TempDir tmp;
    orvalis::testing::write_file(tmp / "elsewhere/settings.json", "{}");
    std::filesystem::create_directories(tmp / "data");
    std::filesystem::create_directory_symlink(tmp / "elsewhere", tmp / "data/config");
    // The link leads to a folder that could be written, so the refusal comes from the link itself
    // and carries its own text, not a system error.
    auto r = save_settings(data_root(tmp / "data"), Settings{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(core::error_text(r.error()), "не удалось создать папку config: на пути стоит символическая ссылка");
    EXPECT_EQ(orvalis::testing::read_file_text(tmp / "elsewhere/settings.json"), "{}");
    // A count of one shows that no temporary file was left behind the link.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(tmp / "elsewhere"), std::filesystem::directory_iterator{}),
        1);

    // Removes only the link, not the folder it leads to, so that a real config folder can take its
    // place.
    std::filesystem::remove(tmp / "data/config");
    // A folder now occupies the old temporary name. A save that still wrote to that name would
    // fail on it; this one succeeds and leaves the folder alone.
    std::filesystem::create_directories(tmp / "data/config/settings.json.tmp");
    ASSERT_TRUE(save_settings(data_root(tmp / "data"), Settings{}).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "data/config/settings.json.tmp"));
}

class UpdateLauncherSettings : public ::testing::Test {
protected:
    TempDir tmp;
    // Needs the path of tmp, so it has to be declared after it.
    AppState state{AppStateInit{.data_dir = tmp.path()}};
};

TEST_F(UpdateLauncherSettings, ChangesOnlyTheGivenMembers) {
    Settings s = readable_default();
    s.region_id = "ru";
    s.memory_mb["c"] = 1024;
    s.pinned = {"p"};
    s.default_memory_mb = 3000;
    ASSERT_TRUE(save_settings(data_root(tmp.path()), s).has_value());

    // Members not named in the braces carry no value and keep what is stored. From here on s
    // mirrors what the file should hold.
    ASSERT_TRUE(update_launcher_settings(state, {.auto_memory = true}).has_value());
    s.auto_memory = true;
    EXPECT_EQ(load_settings(data_root(tmp.path())), s);

    // A given false counts as a change and differs from a member left out: auto_update goes from
    // true to false, while auto_memory keeps the true of the first update.
    ASSERT_TRUE(
        update_launcher_settings(
            state, {.default_memory_mb = 5000, .minimize_on_launch = true, .auto_update = false, .debug_mode = true})
            .has_value());
    s.default_memory_mb = 5000;
    s.minimize_on_launch = true;
    s.auto_update = false;
    s.debug_mode = true;
    EXPECT_EQ(load_settings(data_root(tmp.path())), s);
}

TEST_F(UpdateLauncherSettings, NoValueLeavesTheStoredDefaultMemory) {
    Settings s = readable_default();
    s.default_memory_mb = 3000;
    ASSERT_TRUE(save_settings(data_root(tmp.path()), s).has_value());
    // An empty change cannot clear the stored default, since no value means unchanged.
    ASSERT_TRUE(update_launcher_settings(state, {}).has_value());
    EXPECT_EQ(load_settings(data_root(tmp.path())).default_memory_mb, 3000u);
}

TEST_F(UpdateLauncherSettings, UnreadableDocumentIsReplacedByTheEmptyValuePlusTheChange) {
    // The string in pinned makes the whole document unreadable, so the valid regionId is lost with
    // it. The result also has auto_update off, as in Settings{}.
    orvalis::testing::write_file(settings_path(tmp.path()), "{\"pinned\":\"x\",\"regionId\":\"ru\"}");
    ASSERT_TRUE(update_launcher_settings(state, {.debug_mode = true}).has_value());
    Settings expected;
    expected.debug_mode = true;
    EXPECT_EQ(load_settings(data_root(tmp.path())), expected);
}

TEST_F(UpdateLauncherSettings, ConcurrentWritersLoseNoChange) {
    // Each writer's load-modify-save runs under settings_lock, so every
    // change survives whatever the interleaving.
    std::vector<std::jthread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([this, i] {
            // The lock has to cover the load as well as the save. A save replaces the whole
            // document, so two writers that loaded the same map would each store only their own
            // new entry, and the later save would drop the other's.
            std::scoped_lock lock(settings_lock());
            Settings s = load_settings(data_root(tmp.path()));
            s.memory_mb["c" + std::to_string(i)] = static_cast<std::uint32_t>(i);
            ASSERT_TRUE(save_settings(data_root(tmp.path()), s).has_value());
        });
    }
    // Destroying the threads joins them, so all eight saves are done before the file is read. The
    // ids c0 to c7 differ, so a lost change would lower the count.
    writers.clear();
    EXPECT_EQ(load_settings(data_root(tmp.path())).memory_mb.size(), 8u);
}

}  // namespace
}  // namespace orvalis::app
