/*
 * Checks how the data folder and the temporary folder are chosen from environment variables. Both
 * functions take a lookup function, so their cases run on a map built here and leave the process's
 * real variables alone. The last test covers the lookup over the real environment.
 */
#include "platform/data_folder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orvalis::platform {
namespace {

// The returned function owns the map, so it stays usable after the argument is gone.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

struct FolderCase {
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
};

class UserDataFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UserDataFolder, FollowsXdgThenHome) {
    auto got = user_data_folder(env_of(GetParam().env));
    if (GetParam().expected) {
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->string(), *GetParam().expected);
    } else {
        EXPECT_FALSE(got.has_value());
    }
}

// An empty or relative XDG_DATA_HOME counts as unset: "rel/data" with HOME "/home/u" gives
// "/home/u/.local/share". Without a usable HOME to fall back on, the answer is none.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserDataFolder,
    ::testing::Values(FolderCase{{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data"},
                      FolderCase{{{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
                      FolderCase{{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
                      FolderCase{{{"HOME", "/home/u"}}, "/home/u/.local/share"},
                      FolderCase{{{"XDG_DATA_HOME", "relative"}}, std::nullopt},
                      FolderCase{{{"HOME", ""}}, std::nullopt}, FolderCase{{}, std::nullopt}));

TEST(TempFolder, UsesTmpdirElseSlashTmp) {
    EXPECT_EQ(temp_folder(env_of({{"TMPDIR", "/var/tmp/x"}})), "/var/tmp/x");
    EXPECT_EQ(temp_folder(env_of({{"TMPDIR", ""}})), "/tmp");
    EXPECT_EQ(temp_folder(env_of({})), "/tmp");
}

TEST(ProcessEnvironment, ReadsRealVariablesAndTellsUnset) {
    auto env = process_environment();
    EXPECT_TRUE(env("PATH").has_value());
    EXPECT_FALSE(env("ORVALIS_SURELY_UNSET_VARIABLE_42").has_value());
}

}  // namespace
}  // namespace orvalis::platform
