// What a hostile or slow mirror can send beyond a body, synced through
// orvalis-cmd against a loopback community-server: trailers and heads
// without end meet their byte bound, documents trickled a byte at a time
// meet the whole-request bound and files the rate floor (with the limits
// scaled down), a refused index leaves no trace, and an index from the
// future or one without a time neither freezes nor resets the replay rule.

#include "cmd_process.hpp"
#include "hostile_world.hpp"
#include "testing/sanitized.hpp"
#include "testing/time_scale.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

// Named, not anonymous: the test files of this program may share one unit.
namespace outside_limits {

namespace fs = std::filesystem;
using orvalis::test::CmdResult;
using orvalis::test::hostile::json_text;
using orvalis::test::hostile::kDevKey;
using orvalis::test::hostile::World;
using Clock = std::chrono::steady_clock;

// The fetcher's limits are shrunk by this factor: 300 s become 3 s.
double limit_scale() { return 0.01 * orvalis::testing::time_scale(); }
long long scaled_limit_ms(long long ms) {
    return static_cast<long long>(std::ceil(static_cast<double>(ms) * limit_scale()));
}

struct Timed {
    CmdResult result;
    Clock::duration took;
};

// One command within 3 GiB of address space and a minute: an endless head
// kept in memory runs out of the one, a trickle waited out runs past the other.
Timed run_bounded(const World& w, std::string_view command) {
    auto env = w.env();
    env["MALLOC_ARENA_MAX"] = "2";
    env["ORVALIS_CMD_LIMIT_SCALE"] = fmt::format("{}", limit_scale());
    std::vector<std::string> argv{"60"};
    if (!orvalis::testing::kSanitized)
        argv.insert(argv.end(), {"/usr/bin/prlimit", fmt::format("--as={}", 3ULL << 30)});
    argv.insert(argv.end(), {(fs::path(ORVALIS_BINARY_DIR) / "bin/orvalis-cmd").string(), std::string(command),
                             R"({"clientId":"c1"})"});
    const auto start = Clock::now();
    CmdResult r = orvalis::test::run_cmd("/usr/bin/timeout", argv, env);
    return {std::move(r), Clock::now() - start};
}

std::string dl(const World& w, std::string_view rel) { return w.server->dl_base() + "/" + std::string(rel); }

struct Row {
    const char* name;
    const char* path;   // the fault's key: below /dl, or /api/v1/config
    const char* fault;  // the fault object
    const char* rel;    // the URL the sync fails on, below /dl; empty: the sync goes on
    std::string (*text)();
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string head_text() { return "response headers larger than 262144 bytes or 1000 lines"; }
std::string whole_text() {
    return fmt::format("operation timed out: request not complete within {} ms", scaled_limit_ms(300000));
}
std::string floor_text() {
    return fmt::format("operation too slow: fewer than 65536 bytes within {} ms", scaled_limit_ms(60000));
}

class OutsideLimit : public ::testing::TestWithParam<Row> {};

// Each row ends the sync well within its minute, with the URL and the
// limit in the text, and puts no manifest in place.
TEST_P(OutsideLimit, EndsTheSyncWithTheUrlAndTheLimit) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    const Row& row = GetParam();
    World w;
    w.client_jar.data = std::string(4000, 'j');
    std::string fault = row.fault;
    if (fault == "trickle")
        fault = fmt::format(R"({{"trickle": {{"bytes": 1, "intervalMs": {}}}}})", orvalis::testing::scaled_ms(200));
    w.faults = fmt::format(R"({{{}: {}}})", json_text(row.path), fault);
    w.publish();
    const Timed t = run_bounded(w, "sync_and_verify");
    EXPECT_LT(t.took, orvalis::testing::scaled(std::chrono::seconds(30)));
    if (std::string_view(row.rel).empty()) {
        EXPECT_EQ(t.result.exit_code, 0) << t.result.err;
        return;
    }
    EXPECT_EQ(t.result.exit_code, 1) << t.result.out;
    EXPECT_EQ(t.result.err, fmt::format("сеть: {}: {}\n", dl(w, row.rel), row.text()));
    EXPECT_FALSE(fs::exists(w.data / "instances/c1/manifest.json"));
}

const Row kRows[] = {
    {"ClientIndexEndlessTrailers", "/dl/clients/c1/index.json", R"({"trailers": {}})", "clients/c1/index.json",
     head_text},
    {"RuntimesIndexEndlessTrailers", "/dl/runtimes/index.json", R"({"trailers": {}})", "runtimes/index.json",
     head_text},
    {"LibraryEndlessTrailers", "/dl/libraries/a/a.jar", R"({"trailers": {}})", "libraries/a/a.jar", head_text},
    {"ConfigurationEndlessTrailersIsLeftOut", "/api/v1/config", R"({"trailers": {}})", "", head_text},
    {"ClientIndexTrickled", "/dl/clients/c1/index.json", "trickle", "clients/c1/index.json", whole_text},
    {"RuntimesIndexTrickled", "/dl/runtimes/index.json", "trickle", "runtimes/index.json", whole_text},
    {"ClientJarTrickled", "/dl/versions/1/client.jar", "trickle", "versions/1/client.jar", floor_text},
};

INSTANTIATE_TEST_SUITE_P(Rows, OutsideLimit, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

std::string file_text(const fs::path& p) { return orvalis::testing::read_file_text(p); }

// Another client's validly signed index, dated later, served at this
// client's place: refused, and nothing of it is kept, so the genuine index
// (dated before it) still syncs.
TEST(RefusedIndex, AnotherClientsIndexLeavesNoTrace) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    World w;
    w.index_client = "other";
    w.index_time = "2026-12-10T00:00:00Z";
    w.publish();
    const CmdResult refused = w.run("sync_and_verify");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "index.json другого клиента: \"other\"\n");
    EXPECT_FALSE(fs::exists(w.data / "cache/c1.index.json"));
    EXPECT_FALSE(fs::exists(w.data / "cache/c1.index.time"));

    w.index_client = "c1";
    w.index_time = "2026-12-05T00:00:00Z";
    w.publish();
    const CmdResult real = w.run("sync_and_verify");
    EXPECT_EQ(real.exit_code, 0) << real.err;
}

// A signed index dated far ahead is refused with both times and changes
// nothing; one without a time in between does not let an older one back in.
TEST(ReplayRule, NeitherAFutureDateNorAMissingTimeUndoesIt) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    World w;
    w.index_time = "9999-12-31T23:59:59Z";
    w.publish();
    const CmdResult future = w.run("sync_and_verify");
    EXPECT_EQ(future.exit_code, 1);
    EXPECT_TRUE(future.err.starts_with("index.json из будущего: generatedAt 9999-12-31T23:59:59Z позже 20"))
        << future.err;
    EXPECT_TRUE(future.err.ends_with("Z более чем на сутки\n")) << future.err;
    EXPECT_FALSE(fs::exists(w.data / "cache/c1.index.json"));

    struct Step {
        const char* time;
        const char* err;  // empty: the sync succeeds
    };
    const Step steps[] = {
        {"2026-12-10T00:00:00Z", ""},
        {"yesterday", ""},  // no RFC 3339 time: not compared, and not forgetting the last one
        {"2026-06-01T00:00:00Z",
         "index.json старее уже полученного: generatedAt 2026-06-01T00:00:00Z раньше 2026-12-10T00:00:00Z\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.time);
        w.index_time = step.time;
        w.publish();
        const CmdResult r = w.run("sync_and_verify");
        EXPECT_EQ(r.exit_code, std::string_view(step.err).empty() ? 0 : 1) << r.err;
        EXPECT_EQ(r.err, step.err);
    }
    EXPECT_EQ(file_text(w.data / "cache/c1.index.time"), "2026-12-10T00:00:00Z");
}

// A local file of another length than listed (a sparse file of 1 TiB) is
// wrong without being read: the re-sync replaces it at once instead of
// hashing a terabyte of zeros.
TEST(SizeBeforeHash, ASparseFileOfAnotherLengthIsReplacedWithoutBeingRead) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    World w;
    w.publish();
    ASSERT_EQ(w.run("sync_and_verify").exit_code, 0);
    for (const char* rel :
         {"libraries/a/a.jar", "versions/1/client.jar", "assets/indexes/1.json", "instances/c1/main/options.txt"}) {
        SCOPED_TRACE(rel);
        const fs::path file = w.data / rel;
        ASSERT_TRUE(fs::exists(file));
        const std::string before = file_text(file);
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(1) << 40), 0);
        const Timed t = run_bounded(w, "sync_and_verify");
        EXPECT_EQ(t.result.exit_code, 0) << t.result.err;
        EXPECT_LT(t.took, orvalis::testing::scaled(std::chrono::seconds(20)));
        EXPECT_EQ(file_text(file), before);
    }
}

// Sizes no disk here can hold: the sync fails before it fetches or clears
// anything, naming what it needs and what is free, and the progress total
// of a size of 2^64 - 1 does not wrap.
TEST(Sizes, ABatchLargerThanTheDiskFailsBeforeAnyDownload) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    for (const std::uint64_t size : {std::uint64_t{1'000'000'000'000'000}, UINT64_MAX}) {
        SCOPED_TRACE(size);
        World w;
        w.library.size = size;
        w.publish();
        const CmdResult r = w.run("sync_and_verify");
        EXPECT_EQ(r.exit_code, 1);
        // The whole batch is needed: the library and the few bytes of the rest,
        // or 2^64 - 1 where the sum would pass it.
        const std::string head = "недостаточно места: нужно ";
        ASSERT_TRUE(r.err.starts_with(head)) << r.err;
        const std::uint64_t needed = std::strtoull(r.err.c_str() + head.size(), nullptr, 10);
        EXPECT_GE(needed, size);
        EXPECT_LT(needed - size, 1000u);
        EXPECT_NE(r.err.find(", свободно "), std::string::npos) << r.err;
        EXPECT_EQ(w.requests_for("libraries/a/a.jar"), 0u);
        EXPECT_FALSE(fs::exists(w.data / "instances/c1/manifest.json"));
    }
}

// One download whose signed size no disk here can hold (the runtime
// archive) fails before it is fetched, naming what it needs and what is free.
TEST(Sizes, ARuntimeArchiveLargerThanTheDiskIsNotFetched) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    World w;
    w.runtime_size = std::uint64_t{1'000'000'000'000'000};
    w.publish();
    const CmdResult r = w.run("sync_and_verify");
    EXPECT_EQ(r.exit_code, 1);
    const std::string head = "недостаточно места: нужно 1000000000000000, свободно ";
    EXPECT_NE(r.err.find(head), std::string::npos) << r.err;
    EXPECT_EQ(w.requests_for("runtimes/jre/linux.tar.gz"), 0u);
    EXPECT_FALSE(fs::exists(w.data / "runtimes/jre/bin/java"));
}

// A signed runtime archive with an entry its manifest does not name: the
// runtime is installed from the listed entries only, and nothing else of
// the archive stays below runtimes/.
TEST(RuntimeArchive, AnEntryTheManifestDoesNotListIsNotKept) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    World w;
    w.runtime_extra = {{"lib/unlisted.bin", std::string(1u << 20, 'u')}};
    w.publish();
    const CmdResult r = w.run("sync_and_verify");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(w.data / "runtimes/jre/bin/java"));
    EXPECT_FALSE(fs::exists(w.data / "runtimes/jre/lib/unlisted.bin"));
    EXPECT_EQ(w.repaired_by_full_check(), "0");
}

}  // namespace outside_limits
