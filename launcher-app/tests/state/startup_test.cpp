#include "state/startup.hpp"

#include "build_config.hpp"
#include "crypto/hex.hpp"
#include "testing/core_error.hpp"
#include "testing/temp_dir.hpp"
#include "text/hex.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

namespace orvalis::app {
namespace {

using orvalis::testing::TempDir;

platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

const std::string kBadUtf8 = "/tmp/\xFF\xFE";

struct DirCase {
    std::map<std::string, std::string> env;
    std::string expected;
};

class DataDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(DataDir, ResolvesInTheStartUpOrder) {
    EXPECT_EQ(resolve_data_dir(env_of(GetParam().env)).string(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataDir,
    ::testing::Values(DirCase{{{"TARVEX_DATA_DIR", "/d/x"}, {"XDG_DATA_HOME", "/xdg"}}, "/d/x"},
                      // Used unchanged and without any check, even when relative or empty.
                      DirCase{{{"TARVEX_DATA_DIR", "rel/../x"}}, "rel/../x"}, DirCase{{{"TARVEX_DATA_DIR", ""}}, ""},
                      // A value that is not valid UTF-8 counts as unset.
                      DirCase{{{"TARVEX_DATA_DIR", kBadUtf8}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg/.orvalis"},
                      DirCase{{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/.orvalis"},
                      DirCase{{{"HOME", "/home/u"}}, "/home/u/.local/share/.orvalis"},
                      DirCase{{{"TMPDIR", "/var/t"}}, "/var/t/.orvalis"}, DirCase{{}, "/tmp/.orvalis"}));

StartupInputs inputs(const TempDir& tmp, std::map<std::string, std::string> env = {}) {
    if (!env.contains("TARVEX_DATA_DIR")) env["TARVEX_DATA_DIR"] = (tmp / "data").string();
    StartupInputs in;
    in.env = env_of(std::move(env));
    in.public_key_hex = build::kIndexPublicKeyHex;
    in.builtin_region_base = "https://ru.region.invalid";
    in.dev_base_url = "http://127.0.0.1:8080";
    return in;
}

TEST(BuildAppState, CreatesTheDataDirectoryWithItsParents) {
    TempDir tmp;
    auto in = inputs(tmp, {{"TARVEX_DATA_DIR", (tmp / "a/b/c").string()}});
    auto state = build_app_state(in);
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "a/b/c"));
    EXPECT_EQ((*state)->data_dir, tmp / "a/b/c");
    EXPECT_EQ((*state)->base_url(), "https://ru.region.invalid");
    EXPECT_EQ(core::hex_encode((*state)->index_key.bytes), build::kIndexPublicKeyHex);
}

// The games' own files (a JVM's crash report holds its whole command line)
// are read by nobody else: the data folder is its owner's alone, also one
// that an earlier version made open to others.
TEST(BuildAppState, TheDataFolderIsItsOwnersAlone) {
    TempDir tmp;
    ::umask(022);
    std::filesystem::create_directories(tmp / "old");
    std::filesystem::permissions(tmp / "old", std::filesystem::perms(0755));
    for (const std::string name : {"new/data", "old"}) {
        SCOPED_TRACE(name);
        auto state = build_app_state(inputs(tmp, {{"TARVEX_DATA_DIR", (tmp / name).string()}}));
        ASSERT_TRUE(state.has_value()) << state.error();
        struct stat st {};
        ASSERT_EQ(::stat((tmp / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

TEST(BuildAppState, DataDirUnderAFileFailsWithTheSystemText) {
    TempDir tmp;
    orvalis::testing::write_file(tmp / "file", "x");
    auto state = build_app_state(inputs(tmp, {{"TARVEX_DATA_DIR", (tmp / "file/x").string()}}));
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(core::error_text(state.error()), "data dir: Not a directory (os error 20)");
    EXPECT_EQ(startup_failure_text(state.error()), "инициализация состояния: data dir: Not a directory (os error 20)");
}

TEST(BuildAppState, KeyThatIsNotHexFailsWithTheDecoderText) {
    TempDir tmp;
    auto in = inputs(tmp);
    in.public_key_hex = std::string(63, 'a') + "x";
    auto state = build_app_state(in);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(core::error_text(state.error()),
              "ключ не hex: " + core::error_text(core::hex_decode(in.public_key_hex).error()));
    in.public_key_hex = std::string(63, 'a');
    EXPECT_EQ(core::error_text(build_app_state(in).error()), "ключ не hex: Odd number of digits");
}

TEST(DecodeIndexKey, WrongLengthOrOffCurveIsNoPublicKey) {
    EXPECT_EQ(core::error_text(decode_index_key(std::string(62, '0')).error()), "некорректный публичный ключ");
    EXPECT_EQ(core::error_text(decode_index_key(std::string(66, '0')).error()), "некорректный публичный ключ");
    // y = 2^255 - 1 is not below the field prime.
    EXPECT_EQ(core::error_text(decode_index_key(std::string(62, 'f') + "7f").error()), "некорректный публичный ключ");
}

struct StartupBaseCase {
    std::string name;
    std::optional<std::string> env_base;
    std::optional<std::string> settings_text;
    std::optional<std::string> builtin;
    std::string expected;
};

class BaseUrlChoice : public ::testing::TestWithParam<StartupBaseCase> {};

TEST_P(BaseUrlChoice, TakesTheFirstThatApplies) {
    const auto& c = GetParam();
    TempDir tmp;
    std::map<std::string, std::string> env;
    if (c.env_base) env["TARVEX_BASE_URL"] = *c.env_base;
    auto in = inputs(tmp, env);
    in.builtin_region_base = c.builtin;
    if (c.settings_text) orvalis::testing::write_file(tmp / "data/config/settings.json", *c.settings_text);
    auto state = build_app_state(in);
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ((*state)->base_url(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseUrlChoice,
    ::testing::Values(
        StartupBaseCase{"EnvOverridesStored", "http://env", R"({"baseUrl":"http://stored"})", "https://b",
                        "http://env"},
        StartupBaseCase{"EnvEmptyIsUsed", "", R"({"baseUrl":"http://stored"})", "https://b", ""},
        StartupBaseCase{"EnvNotUtf8IsUnset", "http://\xFF", R"({"baseUrl":"http://stored"})", "https://b",
                        "http://stored"},
        StartupBaseCase{"StoredWithSuffixUnchanged", std::nullopt, R"({"baseUrl":"http://s/api/v1"})", "https://b",
                        "http://s/api/v1"},
        StartupBaseCase{"StoredEmptyStringIsUsed", std::nullopt, R"({"baseUrl":""})", "https://b", ""},
        StartupBaseCase{"StoredNumberIsNoBase", std::nullopt, R"({"baseUrl":5})", "https://b", "https://b"},
        // Only baseUrl matters: the rest would make the settings unreadable.
        StartupBaseCase{"OtherMembersDoNotMatter", std::nullopt,
                        R"({"pinned":"x","baseUrl":"http://s","debugMode":null})", "https://b", "http://s"},
        StartupBaseCase{"MalformedFileIsNoBase", std::nullopt, R"({"baseUrl":"http://s",)", "https://b", "https://b"},
        StartupBaseCase{"ByteOrderMarkIsNoBase", std::nullopt, "\xEF\xBB\xBF{\"baseUrl\":\"http://s\"}", "https://b",
                        "https://b"},
        StartupBaseCase{"TopLevelArrayIsNoBase", std::nullopt, R"(["http://s"])", "https://b", "https://b"},
        StartupBaseCase{"NoRegionGivesDevAddress", std::nullopt, std::nullopt, std::nullopt, "http://127.0.0.1:8080"}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace orvalis::app
