/*
 * Checks that the running program can name its own file, comparing the answer with the kernel's
 * /proc/self/exe link and with a second call.
 */
#include "platform/executable.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvalis::platform {
namespace {

TEST(ExecutablePath, NamesThisTestProgramAndStaysTheSame) {
    auto path = executable_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "platform_tests");
    EXPECT_TRUE(std::filesystem::equivalent(*path, "/proc/self/exe"));
    EXPECT_EQ(executable_path(), path);
}

}  // namespace
}  // namespace orvalis::platform
