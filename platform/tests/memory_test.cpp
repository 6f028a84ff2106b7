/*
 * Checks the system's answer against a low floor, since the real amount differs by machine, and
 * the fake against exact values: 16384 MiB is 17179869184 bytes.
 */
#include "platform/fake/memory.hpp"
#include "platform/memory.hpp"

#include <gtest/gtest.h>

namespace orvalis::platform {
namespace {

TEST(SystemMemory, ReportsSomeMebibytesOnThisMachine) {
    auto bytes = make_system_memory_info()->total_physical_bytes();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GE(*bytes, 64ull * 1024 * 1024);
}

TEST(FakeMemory, AnswersWhatItWasGivenOrFails) {
    EXPECT_EQ(FakeMemoryInfo::mib(16384).total_physical_bytes(), 16384ull * 1048576);
    EXPECT_EQ(FakeMemoryInfo::failing().total_physical_bytes(), std::nullopt);
}

}  // namespace
}  // namespace orvalis::platform
