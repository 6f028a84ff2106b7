/*
 * Checks the region list logic that needs no network: splitting the built-in text into regions,
 * reducing addresses to a base, filtering remote addresses, ranking rows, marking the saved one,
 * choosing one automatically and writing rows as JSON. The data follows the same path in use:
 * Region records are filtered, become RegionView rows, are sorted, and only then is a choice made
 * by index into them. The tests build rows by hand with row(), so each stage is checked apart from
 * the others.
 */
#include "regions/region_list.hpp"

#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvalis::app {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> ids(const std::vector<Region>& regions) {
    std::vector<std::string> out;
    for (const auto& r : regions) out.push_back(r.id);
    return out;
}

std::vector<std::string> ids(const std::vector<RegionView>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
}

// A record needs exactly four fields, an id that is not blank after trimming, and addresses with
// an accepted lowercase scheme; otherwise it is skipped without affecting its neighbours. The
// empty record between two semicolons and the one after the last semicolon are skipped the same
// way.
TEST(BuiltinRegions, KeepsTextOrderAndSkipsMalformedRecords) {
    const auto regions = builtin_regions(
        "ru|Россия|https://ru.example.test/api/v1|https://ru.example.test/dl;"
        "three|fields|https://a/api/v1;"
        "five|fields|https://a/api/v1|https://a/dl|extra;"
        "|empty id|https://a/api/v1|https://a/dl;"
        "   |blank id|https://a/api/v1|https://a/dl;"
        "caps||HTTPS://a/api/v1|https://a/dl;"
        "ftp||https://a/api/v1|ftp://a/dl;"
        ";"
        "eu|Европа|http://127.0.0.1:1/api/v1|http://127.0.0.1:1/dl;");
    EXPECT_EQ(ids(regions), (std::vector<std::string>{"ru", "eu"}));
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[1], (Region{"eu", "Европа", "http://127.0.0.1:1/api/v1", "http://127.0.0.1:1/dl"}));
}

// The spaces include U+00A0 and U+3000, so trimming ASCII blanks alone is not enough. The newline
// after the last slashes requires the blanks to go first; otherwise it would shield the slashes
// from removal.
TEST(BuiltinRegions, TrimsSpaceAroundFieldsAndTrailingSlashesOfAddresses) {
    const auto regions = builtin_regions(
        " \t ru\u00a0|\u3000Россия |  https://ru.example.test/api/v1///|https://ru.example.test/dl//\n");
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0], (Region{"ru", "Россия", "https://ru.example.test/api/v1", "https://ru.example.test/dl"}));
}

// Only the id must be filled in; a region without a name is still listed.
TEST(BuiltinRegions, EmptyNameIsAcceptedAndEmptyTextGivesNoRegions) {
    const auto regions = builtin_regions("x||http://127.0.0.1/api/v1|http://127.0.0.1/dl");
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].name, "");
    EXPECT_TRUE(builtin_regions("").empty());
    EXPECT_TRUE(builtin_regions(";;").empty());
}

// Called without an argument, the function reads the list compiled into the program. The test pins
// its order, because that order decides the first region when none can be reached.
TEST(BuiltinRegions, ThisBuildCarriesRuThenEu) {
    const auto regions = builtin_regions();
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].id, "ru");
    EXPECT_EQ(regions[0].name, "Россия");
    EXPECT_EQ(regions[1].id, "eu");
    EXPECT_EQ(regions[1].name, "Европа");
    for (const auto& r : regions) {
        EXPECT_TRUE(r.api_url.starts_with("https://") && r.api_url.ends_with("/api/v1")) << r.api_url;
        EXPECT_TRUE(r.dl_url.starts_with("https://") && r.dl_url.ends_with("/dl")) << r.dl_url;
    }
}

// The suffix is removed repeatedly, is case-sensitive and must stand at the very end: a doubled
// suffix disappears completely, while one trailing slash keeps it in place. An address that is
// nothing but the suffix becomes empty.
TEST(RegionAddresses, ApiSuffixRule) {
    struct Case {
        const char* url;
        const char* stripped;
    };
    const Case cases[] = {
        {"https://a.test/api/v1", "https://a.test"},
        {"https://a.test/api/v1/api/v1", "https://a.test"},
        {"https://a.test/api/v1/", "https://a.test/api/v1/"},
        {"https://a.test/API/V1", "https://a.test/API/V1"},
        {"/api/v1", ""},
        {"https://a.test", "https://a.test"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_api_suffix(c.url), c.stripped) << c.url;
}

TEST(RegionAddresses, BaseUrlDropsTrailingSlashesThenTheSuffix) {
    EXPECT_EQ(region_base_url(Region{"a", "", "https://a.test/api/v1/", ""}), "https://a.test");
    EXPECT_EQ(region_base_url(Region{"a", "", "https://a.test/api/v1//", ""}), "https://a.test");
    EXPECT_EQ(region_base_url(Region{"a", "", "https://a.test/mirror/", ""}), "https://a.test/mirror");
}

TEST(RemoteAddresses, OnlyHttpsOrLoopbackHttpIsAllowed) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://eu.example.test/api/v1", true},
        {"HTTPS://eu.example.test/api/v1", true},
        {"http://127.0.0.1:8080/api/v1", true},
        {"http://127.3.4.5/api/v1", true},
        {"http://localhost:1/api/v1", true},
        {"http://LocalHost/api/v1", true},
        {"http://[::1]:9000/api/v1", true},
        {"http://127.0.0.1", true},
        {"http://eu.example.test/api/v1", false},
        {"http://128.0.0.1/api/v1", false},
        {"http://127.0.0.1.example.test/api/v1", false},
        {"http://127.0.0.1@evil.example/api/v1", false},
        {"http://user@127.0.0.1/api/v1", false},
        {"http://127.0.0.1:80x/api/v1", false},
        {"http://127.0.0.256/api/v1", false},
        {"http://localhost.evil.example/api/v1", false},
        {"http://[::2]/api/v1", false},
        {"ftp://127.0.0.1/api/v1", false},
        {"file:///etc/passwd", false},
        {"127.0.0.1/api/v1", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_remote_url(c.url), c.allowed) << c.url;
}

// Both addresses have to pass: b fails on its API address, c on its download address.
TEST(RemoteAddresses, RegionWithEitherAddressRefusedIsLeftOut) {
    const std::vector<Region> regions{
        {"a", "", "https://a.test/api/v1", "https://a.test/dl"},
        {"b", "", "http://b.test/api/v1", "https://b.test/dl"},
        {"c", "", "https://c.test/api/v1", "http://c.test/dl"},
        {"d", "", "http://127.0.0.1:5/api/v1", "http://127.0.0.1:5/dl"},
    };
    EXPECT_EQ(ids(allowed_remote_regions(regions)), (std::vector<std::string>{"a", "d"}));
}

// The fraction is cut, not rounded to nearest: 999,999 ns gives 0, and 2 s + 5 ms + 999 us gives
// 2005.
TEST(Ping, MillisecondsAreRoundedDown) {
    EXPECT_EQ(whole_millis(1900us), 1u);
    EXPECT_EQ(whole_millis(999999ns), 0u);
    EXPECT_EQ(whole_millis(2s + 5ms + 999us), 2005u);
}

RegionView row(std::string id, bool online, std::optional<std::uint64_t> ping, std::string base = "") {
    RegionView r;
    r.id = std::move(id);
    // Reads r.id because the parameter was moved from on the line above. A given base gets the
    // suffix appended, so tests can pass the same base to automatic_choice.
    r.api_url = base.empty() ? "https://" + r.id + ".test/api/v1" : base + "/api/v1";
    r.online = online;
    r.ping_ms = ping;
    return r;
}

// The sort must be stable: tieA and tieB share 10 ms, and the offline rows have no ping to
// compare, so both groups keep their input order. A ping of 0 is a real time and ranks first; it
// must not be taken for a missing one.
TEST(Ranking, OnlineFirstThenFastestWithTiesAndOfflineInListOrder) {
    std::vector<RegionView> rows{row("off1", false, {}), row("slow", true, 90), row("tieA", true, 10),
                                 row("off2", false, {}), row("tieB", true, 10), row("fast", true, 0)};
    sort_regions(rows);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"fast", "tieA", "tieB", "slow", "off1", "off2"}));
}

// Only the id counts, compared with exact case. Two regions that share an id are both marked, even
// if their names differ.
TEST(Rows, SavedIdMarksEveryRowWithThatId) {
    const std::optional<std::string> saved = "eu";
    EXPECT_TRUE(make_row(Region{"eu", "", "", ""}, saved).selected);
    EXPECT_TRUE(make_row(Region{"eu", "other", "", ""}, saved).selected);
    EXPECT_FALSE(make_row(Region{"EU", "", "", ""}, saved).selected);
    EXPECT_FALSE(make_row(Region{"eu", "", "", ""}, std::nullopt).selected);
}

// The result is an index into the rows. Row 1 wins at 50 ms over row 0 at 1 ms because its address
// reduces to the current base, and trailing slashes on that base make no difference.
TEST(AutomaticChoice, CurrentBaseWinsWhileOnline) {
    const std::vector<RegionView> rows{row("fast", true, 1), row("mine", true, 50, "http://127.0.0.1:9")};
    EXPECT_EQ(automatic_choice(rows, "http://127.0.0.1:9"), 1u);
    EXPECT_EQ(automatic_choice(rows, "http://127.0.0.1:9//"), 1u);
}

// The rows are given in rank order, as sort_regions leaves them, so the fastest online row is at
// index 0.
TEST(AutomaticChoice, OfflineCurrentBaseGivesTheFastestOnline) {
    const std::vector<RegionView> rows{row("fast", true, 1), row("other", true, 5), row("mine", false, {}, "http://m")};
    EXPECT_EQ(automatic_choice(rows, "http://m"), 0u);
}

// Row b matches the current base, but an offline match has no preference, so the first row is
// taken.
TEST(AutomaticChoice, NoneOnlineGivesTheFirstAndNoRowsGiveNone) {
    const std::vector<RegionView> rows{row("a", false, {}), row("b", false, {}, "http://b")};
    EXPECT_EQ(automatic_choice(rows, "http://b"), 0u);
    EXPECT_EQ(automatic_choice({}, "http://b"), std::nullopt);
}

// The exact text pins the key order as well as the values. An offline row writes pingMs as null
// and does not omit it, so readers find the same keys in each row.
TEST(RowJson, KeysInRowOrderAndNullPingWhenOffline) {
    RegionView online{"ru", "Россия", "https://ru.test/api/v1", "https://ru.test/dl", true, 12, true};
    RegionView offline{"eu", "Европа", "https://eu.test/api/v1", "https://eu.test/dl", false, std::nullopt, false};
    EXPECT_EQ(json::write_compact(to_json(std::vector<RegionView>{online, offline})),
              R"([{"id":"ru","name":"Россия","apiUrl":"https://ru.test/api/v1","dlUrl":"https://ru.test/dl",)"
              R"("online":true,"pingMs":12,"selected":true},)"
              R"({"id":"eu","name":"Европа","apiUrl":"https://eu.test/api/v1","dlUrl":"https://eu.test/dl",)"
              R"("online":false,"pingMs":null,"selected":false}])");
}

}  // namespace
}  // namespace orvalis::app
