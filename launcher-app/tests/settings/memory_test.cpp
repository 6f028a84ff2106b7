/*
 * Tests how the memory size for a client is chosen. Two value tables check recommended_memory_mb
 * on plain numbers, while the EffectiveMemory tests write a settings file, build a state over the
 * same folder and ask effective_memory_mb. Together they fix the order of precedence: an explicit
 * value, the recommendation if auto memory is on, the client's stored value, the stored default,
 * then none.
 */
#include "settings/memory.hpp"

#include "testing/data_root.hpp"

#include "platform/fake/memory.hpp"
#include "settings/settings.hpp"
#include "testing/temp_dir.hpp"

#include "settings/memory_sizes.hpp"

#include <gtest/gtest.h>

namespace orvalis::app {
namespace {

using orvalis::testing::data_root;

using orvalis::testing::TempDir;
using test::kMiB;

// The installed total is in bytes, the other sizes are in MiB. No total means a failed query, and
// no expected value means no recommendation.
struct RuleCase {
    std::optional<std::uint64_t> total_bytes;
    std::uint32_t min_mb;
    std::uint32_t max_mb;
    std::optional<std::uint32_t> expected;
};

class RecommendedMemory : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RecommendedMemory, FollowsTheRule) {
    const auto& c = GetParam();
    EXPECT_EQ(recommended_memory_mb(c.total_bytes, c.min_mb, c.max_mb), c.expected);
}

// The rows agree with R being the smaller of half the total and the total less 2048, rounded down
// to a multiple of 256 and then held between the bounds. For 16302 the half is 8151, which gives
// 7936. For 3814 the remainder 1766 is below the half, 1907, and gives 1536.
INSTANTIATE_TEST_SUITE_P(
    WorkedValues, RecommendedMemory,
    ::testing::Values(RuleCase{16384 * kMiB, 1024, 8192, 8192}, RuleCase{16302 * kMiB, 1024, 8192, 7936},
                      RuleCase{8192 * kMiB, 1024, 8192, 4096}, RuleCase{6144 * kMiB, 1024, 8192, 3072},
                      RuleCase{4096 * kMiB, 1024, 8192, 2048}, RuleCase{3814 * kMiB, 1024, 8192, 1536},
                      RuleCase{3072 * kMiB, 1024, 8192, 1024}, RuleCase{2048 * kMiB, 1024, 8192, 1024},
                      RuleCase{1000 * kMiB, 1024, 8192, 1024}, RuleCase{32768 * kMiB, 1024, 8192, 8192},
                      // No upper bound reached: R itself, rounded down to 256.
                      RuleCase{32768 * kMiB, 1024, 65536, 16384}));

// In the row with 2^62 bytes the total is 2^42 MiB, whose low 32 bits are all zero. Narrowing
// before the comparison would therefore give 0 instead of the upper bound.
INSTANTIATE_TEST_SUITE_P(EdgeCases, RecommendedMemory,
                         ::testing::Values(
                             // A maximum below the minimum gives the minimum on every machine with an answer.
                             RuleCase{16384 * kMiB, 2048, 1024, 2048}, RuleCase{2048 * kMiB, 2048, 1024, 2048},
                             RuleCase{1 * kMiB, 2048, 1024, 2048}, RuleCase{65536 * kMiB, 2048, 1024, 2048},
                             // Failed query, and less than 1 MiB installed: no recommendation.
                             RuleCase{std::nullopt, 1024, 8192, std::nullopt},
                             RuleCase{kMiB - 1, 1024, 8192, std::nullopt}, RuleCase{0, 0, 0, std::nullopt},
                             // Exactly 1 MiB counts: R is 0, so the minimum.
                             RuleCase{kMiB, 0, 8192, 0},
                             // R equal to the upper bound gives the bound.
                             RuleCase{8192 * kMiB, 1024, 4096, 4096},
                             // Comparisons on 64 bits: a huge machine is clamped, never wrapped.
                             RuleCase{std::uint64_t{1} << 62, 0, 4294967295u, 4294967295u},
                             RuleCase{~std::uint64_t{0}, 1024, 8192, 8192}));

class EffectiveMemory : public ::testing::Test {
protected:
    // Starts from new Settings on each call, so a second call replaces the whole document and
    // keeps nothing of the first.
    void store(auto change) {
        Settings s;
        s.auto_update = true;
        change(s);
        ASSERT_TRUE(save_settings(data_root(tmp.path()), s).has_value());
    }
    // The state is returned as a temporary and built directly in the caller's variable, so no move
    // is needed.
    AppState state_with(std::optional<std::uint64_t> total_bytes) {
        return AppState(
            AppStateInit{.data_dir = tmp.path(), .memory = std::make_shared<platform::FakeMemoryInfo>(total_bytes)});
    }
    TempDir tmp;
};

TEST_F(EffectiveMemory, ExplicitValueIsReturnedUnclamped) {
    store([](Settings& s) { s.auto_memory = true; });
    auto state = state_with(16384 * kMiB);
    // The 100 lies below the minimum of 1024, and auto memory is on, yet neither changes it.
    EXPECT_EQ(effective_memory_mb(state, "c", 1024, 8192, 100), 100u);
}

TEST_F(EffectiveMemory, AutoMemoryUsesTheRecommendation) {
    store([](Settings& s) {
        s.auto_memory = true;
        s.memory_mb["c"] = 512;
        s.default_memory_mb = 3000;
    });
    auto state = state_with(16302 * kMiB);
    // Both stored values are present and lose to the recommendation.
    EXPECT_EQ(effective_memory_mb(state, "c", 1024, 8192, std::nullopt), 7936u);
}

TEST_F(EffectiveMemory, FailedQueryFallsBackToClientThenDefaultThenNone) {
    store([](Settings& s) {
        s.auto_memory = true;
        s.memory_mb["c"] = 512;
        s.default_memory_mb = 3000;
    });
    auto failing = state_with(std::nullopt);
    EXPECT_EQ(effective_memory_mb(failing, "c", 1024, 8192, std::nullopt), 512u);
    EXPECT_EQ(effective_memory_mb(failing, "C", 1024, 8192, std::nullopt), 3000u);  // exact id match only
    // Drops the stored 512 and 3000. The state built earlier sees the change, so the settings are
    // read from the file again at the call.
    store([](Settings& s) { s.auto_memory = true; });
    EXPECT_EQ(effective_memory_mb(failing, "c", 1024, 8192, std::nullopt), std::nullopt);
    // Under 1 MiB reported is the same as no answer.
    auto tiny = state_with(kMiB - 1);
    EXPECT_EQ(effective_memory_mb(tiny, "c", 1024, 8192, std::nullopt), std::nullopt);
}

TEST_F(EffectiveMemory, WithoutAutoMemoryTheStoredValueIsNotClamped) {
    // With auto memory off the bounds do not apply either: 512 stays below the minimum of 1024.
    store([](Settings& s) { s.memory_mb["c"] = 512; });
    auto state = state_with(16384 * kMiB);
    EXPECT_EQ(effective_memory_mb(state, "c", 1024, 8192, std::nullopt), 512u);
}

TEST_F(EffectiveMemory, NoSettingsFileGivesNone) {
    auto state = state_with(16384 * kMiB);
    EXPECT_EQ(effective_memory_mb(state, "c", 1024, 8192, std::nullopt), std::nullopt);
}

TEST(TotalMemory, WholeMebibytesRoundedDownOrNone) {
    // One byte short of the next MiB is the largest remainder, and it still must not round up.
    EXPECT_EQ(total_memory_mb(platform::FakeMemoryInfo(16384 * kMiB + kMiB - 1)), 16384u);
    EXPECT_EQ(total_memory_mb(platform::FakeMemoryInfo::failing()), std::nullopt);
}

}  // namespace
}  // namespace orvalis::app
