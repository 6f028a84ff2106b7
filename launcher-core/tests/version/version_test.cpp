/*
 * Pins down how version texts are parsed into numbers and how those numbers are ordered. One table
 * feeds the same text to the parser and to the comparison with the launcher's own version, so a
 * changed parse shows next to its effect. The remaining tests cover oversized numbers and
 * comparisons of two given texts.
 */
#include "version/version.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

TEST(Version, OwnVersionIsTheReleasedOne) { EXPECT_EQ(kLauncherVersion, "0.3.1"); }

struct Case {
    std::string text;
    std::vector<std::uint64_t> parsed;
    bool newer;
};

TEST(Version, TableOfTextsParsedAndComparedWithOwnVersion) {
    // The newer column assumes the own version is 0.3.1, so a release that changes it means
    // rechecking these rows.
    const Case cases[] = {
        {"0.3.1", {0, 3, 1}, false},
        {"0.3.2", {0, 3, 2}, true},
        {"0.4", {0, 4}, true},
        {"0.3", {0, 3}, false},
        {"0.3.1.1", {0, 3, 1, 1}, true},
        {"0.3.1.0", {0, 3, 1, 0}, false},
        {"0.10.0", {0, 10, 0}, true},
        {"0.3.1-beta.2", {0, 3, 1}, false},
        {"1.0.0-rc.1", {1, 0, 0}, true},
        {"0.3.5b", {0, 3, 5}, true},
        {"1..2", {1}, true},
        {"v1.2", {}, false},
        {"", {}, false},
        {"0.3.1+build.7", {0, 3, 1}, false},
        {"0.3.", {0, 3}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_version(c.text), c.parsed) << '"' << c.text << '"';
        EXPECT_EQ(is_newer_than_current(c.text), c.newer) << '"' << c.text << '"';
    }
}

TEST(Version, NumberBeyondSixtyFourBitsIsSkippedNotClamped) {
    EXPECT_EQ(parse_version("1.18446744073709551616.2"), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(parse_version("18446744073709551615"), (std::vector<std::uint64_t>{18446744073709551615u}));
    // The oversized part drops out, leaving 0.4, which beats 0.3.1.
    EXPECT_TRUE(is_newer_than_current("0.99999999999999999999999.4"));
}

TEST(Version, ComparisonOfTwoGivenVersions) {
    EXPECT_TRUE(is_newer_than("1.2.9", "1.10"));
    EXPECT_FALSE(is_newer_than("1.10", "1.2.9"));
    EXPECT_FALSE(is_newer_than("2.0", "2.0.0.0"));
    EXPECT_FALSE(is_newer_than("v9", "0"));
}

}  // namespace
}  // namespace orvalis::core
