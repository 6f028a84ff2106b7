/*
 * Tests of load_runtimes_index against a live local server: a good index, bodies that must be
 * refused, failed transfers and a blocked cache folder. Each test prepares the served files and
 * any cache contents, calls start(), loads, and checks the result or error text. Several also
 * check the cache folder and the server's request count, which show what a load leaves on disk and
 * whether it went to the network.
 */
#include "pipeline/runtimes.hpp"

#include "pipeline/runtime_server.hpp"

namespace orvalis::app {
namespace {

using testing_support::PublishedBuild;
using testing_support::RuntimeServerTest;

// 64 hex digits, the length of a SHA-256. No archive is served in the test that uses it, so the
// value only has to come through unchanged.
constexpr std::string_view kHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class LoadRuntimesIndex : public RuntimeServerTest {
protected:
    // Sorted because directory iteration has no fixed order. The folder must exist, since this
    // iterator constructor throws otherwise.
    std::vector<std::string> cache_dir_entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(data / "cache")) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(LoadRuntimesIndex, ReadsTheSignedIndexAndKeepsTheDownloadedBytes) {
    publish_index({{"jre-21",
                    {{"linux-x64",
                      PublishedBuild{"runtimes/a.tar.gz", std::string(kHex), 42, "runtimes/m.json", std::string(kHex)}},
                     {"windows-x64", PublishedBuild{"w.zip", "AB", 1, "wm.json", "CD"}}}}});
    // The two-character hashes are deliberate in effect: the load still succeeds, so digest length
    // is not checked at this step.
    start();
    auto index = load_runtimes_index(*state);
    ASSERT_TRUE(index) << index.error().text();
    EXPECT_EQ(index->format_version, 1u);
    // publish_index writes no signature, so one found here came from the server.
    ASSERT_TRUE(index->signature);
    const auto& builds = index->runtimes.at("jre-21").platforms;
    EXPECT_EQ(builds.at("linux-x64"), (core::RuntimePlatform{"runtimes/a.tar.gz", std::string(kHex), 42,
                                                             "runtimes/m.json", std::string(kHex)}));
    EXPECT_EQ(builds.at("windows-x64").archive, "w.zip");
    EXPECT_EQ(server->count("/dl/runtimes/index.json"), 1u);

    // The cache holds what was served (signature included), and no temporary file stays.
    const std::string cached = orvalis::testing::read_file_text(data / "cache/runtimes.index.json");
    EXPECT_NE(cached.find("\"signature\""), std::string::npos);
    EXPECT_EQ(cache_dir_entries(), (std::vector<std::string>{"runtimes.index.json"}));

    // Every call downloads afresh.
    ASSERT_TRUE(load_runtimes_index(*state));
    // The count is cumulative: one request from the first load and one from the second.
    EXPECT_EQ(server->count("/dl/runtimes/index.json"), 2u);
}

struct BadIndex {
    std::string_view name;
    std::string_view body;
    // When false, the body is served as written, without a signature added.
    bool signed_by_server;
    std::string_view error;  // the text, or its beginning when it ends in "…"
};

// Takes WithParamInterface rather than TestWithParam, because the fixture already derives from
// ::testing::Test and a second such base would be ambiguous.
class BadRuntimesIndex : public LoadRuntimesIndex, public ::testing::WithParamInterface<BadIndex> {};

TEST_P(BadRuntimesIndex, FailsWithItsText) {
    const auto& c = GetParam();
    serve("runtimes/index.json", c.body);
    // Replaces the "{}" scenario from SetUp, under which the index is signed.
    if (!c.signed_by_server) orvalis::testing::write_scenario(root, R"({"signed": []})");
    start();
    auto index = load_runtimes_index(*state);
    ASSERT_FALSE(index);
    const std::string text = core::error_text(index.error());
    // The ellipsis takes several bytes in UTF-8, so its size() is cut off rather than one
    // character. "… `runtimes` at …" is thus compared up to and including "at ".
    if (c.error.ends_with("…"))
        EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - std::string_view("…").size()))) << text;
    else EXPECT_EQ(text, c.error);
}

// The rows follow the order of the checks: JSON syntax, then signature, then fields. An unsigned
// array therefore reports the missing signature, not its wrong type, and field errors need a
// signed body. Columns count from 1: the truncated text is 20 characters long, hence column 20.
// Names must be valid in test names, so they hold only letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadRuntimesIndex,
    ::testing::Values(
        BadIndex{"NotJson", "runtimes: none", false, "runtimes index не JSON: expected value at line 1 column 1"},
        BadIndex{"Truncated", R"({"formatVersion": 1,)", false,
                 "runtimes index не JSON: EOF while parsing a value at line 1 column 20"},
        BadIndex{"Unsigned", R"({"formatVersion": 1, "runtimes": {}})", false,
                 "ПОДПИСЬ runtimes/index.json НЕ ПРОШЛА: в документе нет строкового поля signature"},
        BadIndex{"AnArray", R"([{"formatVersion": 1, "runtimes": {}}])", false,
                 "ПОДПИСЬ runtimes/index.json НЕ ПРОШЛА: в документе нет строкового поля signature"},
        BadIndex{
            "ForgedSignature",
            R"({"formatVersion": 1, "runtimes": {}, "signature": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="})",
            false, "ПОДПИСЬ runtimes/index.json НЕ ПРОШЛА: подпись недействительна"},
        BadIndex{"MissingRuntimes", R"({"formatVersion": 1})", true, "runtimes index: missing field `runtimes` at …"},
        BadIndex{"MissingBoth", R"({"other": 1})", true, "runtimes index: missing field `formatVersion` at …"},
        BadIndex{"WrongType", R"({"formatVersion": "1", "runtimes": {}})", true,
                 "runtimes index: invalid type: string \"1\", expected u32 at line 1 column 21"}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(LoadRuntimesIndex, AFailedFetchLeavesTheCacheAsItWas) {
    // The leading spaces are legal JSON and make the body longer than 1000 bytes, so the later cut
    // falls inside it.
    serve("runtimes/index.json", std::string(4096, ' ') + R"({"formatVersion": 1, "runtimes": {}})");
    orvalis::testing::write_file(data / "cache/runtimes.index.json", "previous");
    // The fault lasts for one request, so a loader that quietly retried would get the good index
    // and break the assertion below.
    orvalis::testing::write_scenario(
        root, R"({"faults": {"/dl/runtimes/index.json": {"status": 503, "body": "busy", "times": 1}}})");
    start();
    auto index = load_runtimes_index(*state);
    ASSERT_FALSE(index);
    EXPECT_EQ(core::error_text(index.error()),
              fmt::format("сеть: {}/runtimes/index.json → HTTP 503 Service Unavailable", server->dl_base()));
    EXPECT_EQ(orvalis::testing::read_file_text(data / "cache/runtimes.index.json"), "previous");

    // The running server picks up the new scenario. Without "times" the cut stays in force until
    // the scenario is replaced.
    orvalis::testing::write_scenario(root, R"({"faults": {"/dl/runtimes/index.json": {"cutAfter": 1000}}})");
    index = load_runtimes_index(*state);
    ASSERT_FALSE(index);
    EXPECT_TRUE(core::error_text(index.error()).starts_with("сеть: ")) << core::error_text(index.error());
    EXPECT_EQ(orvalis::testing::read_file_text(data / "cache/runtimes.index.json"), "previous");
    // The interrupted download must leave no partial file beside the old cache.
    EXPECT_EQ(cache_dir_entries(), (std::vector<std::string>{"runtimes.index.json"}));

    // With the faults gone, the same state loads again and replaces the old contents, so the
    // earlier failures don't stick.
    orvalis::testing::write_scenario(root, "{}");
    ASSERT_TRUE(load_runtimes_index(*state));
    EXPECT_NE(orvalis::testing::read_file_text(data / "cache/runtimes.index.json"), "previous");
}

// The served index is valid, leaving the blocked folder as the only cause of failure.
TEST_F(LoadRuntimesIndex, ACacheFolderThatIsAFileIsAFileError) {
    publish_index({});
    orvalis::testing::write_file(data / "cache", "a file");
    start();
    auto index = load_runtimes_index(*state);
    ASSERT_FALSE(index);
    EXPECT_EQ(core::error_text(index.error()),
              "не удалось создать папку cache: на этом месте уже есть другой файл или папка");
    // Zero requests shows that the folder is prepared before anything is downloaded.
    EXPECT_EQ(server->count("/dl/runtimes/index.json"), 0u);
}

}  // namespace
}  // namespace orvalis::app
