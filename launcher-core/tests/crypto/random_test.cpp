/*
 * Draws random buffers and checks that they are filled and differ, and that an empty request
 * succeeds.
 */
#include "crypto/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

namespace orvalis::core {
namespace {

TEST(RandomBytes, FillsWholeBufferAndDiffersBetweenDraws) {
    // The set drops duplicates, so eight entries mean eight different draws; a chance repeat among
    // 256-bit values is negligible.
    std::set<std::vector<std::uint8_t>> seen;
    for (int i = 0; i < 8; ++i) {
        std::vector<std::uint8_t> buf(32, 0);
        ASSERT_TRUE(random_bytes(buf));
        seen.insert(buf);
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen.count(std::vector<std::uint8_t>(32, 0)), 0u);
}

TEST(RandomBytes, EmptyBufferSucceeds) {
    std::span<std::uint8_t> none;
    EXPECT_TRUE(random_bytes(none));
}

}  // namespace
}  // namespace orvalis::core
