/*
 * Runs the listing and the selection of regions against loopback servers, and checks three results
 * together: the returned rows, the settings file in a temporary folder and the base address held
 * by AppState. A listing fetches the configuration from the current base, falls back to the
 * built-in list if that yields no usable region, pings and ranks the regions, and makes an
 * automatic choice only if no region id is saved. A selection does the same lookup, then switches
 * the base, empties the index cache and saves. RegionSource carries the built-in text and the time
 * limits, so tests can change both.
 */
#include "regions/regions.hpp"

#include "testing/data_root.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "region_servers.hpp"
#include "regions/remote_config.hpp"
#include "testing/core_error.hpp"
#include "testing/time_scale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

using orvalis::testing::data_root;

using namespace std::chrono_literals;
using orvalis::testing::read_file_text;
using orvalis::testing::scaled;

// The rows arrive here as JSON, not as RegionView; an id that is missing would be dereferenced, so
// this is only for rows already known to be well formed.
std::vector<std::string> ids(const json::Value& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows.as_array()) out.emplace_back(*row.string_at("id"));
    return out;
}

// Three loopback regions: one fast, one whose pings take 150 ms, one whose
// ping fails. Every one of them publishes the same configuration, which lists
// them in an order that is not their rank.
class Regions : public ::testing::Test {
protected:
    test::RegionServer fast{"fast", ""};
    test::RegionServer slow{"slow", R"({"delayMs":150})"};
    // The fault covers only the ping path, so this server still delivers the configuration while
    // counting as offline.
    test::RegionServer off{"off", R"({"status":503})"};
    test::ClosedPort closed;
    orvalis::testing::TempDir data;
    // Passed to each listing and selection; a test that needs a shorter limit changes it after
    // SetUp.
    RegionSource source;

    void SetUp() override {
        // The servers have to be up before their addresses are put into the configuration below.
        for (const auto* r : {&fast, &slow, &off}) ASSERT_TRUE(r->server->running()) << r->server->error();
        serve_everywhere(test::config_with_regions({off.record(), slow.record(), fast.record()}));
        // The built-in list points at nothing that answers, never at a real host.
        source.builtin_text = fmt::format("ru|Россия|{0}/api/v1|{0}/dl;eu|Европа|{0}/api/v1|{0}/dl", closed.base());
        // A sanitizer or a loaded machine slows the servers down: a ping that
        // misses its limit would count as offline.
        source.config_limit = scaled(kConfigFetchLimit);
        source.ping_limit = scaled(kPingLimit);
    }

    void serve_everywhere(const std::string& config) {
        for (const auto* r : {&fast, &slow, &off}) r->serve_config(config);
    }

    std::shared_ptr<AppState> state_on(std::string base) { return test::make_state(data.path(), std::move(base)); }

    // An empty optional clears the saved choice, which makes the next listing choose automatically
    // again. The pinned entry is a marker: tests read it back to show that saving a region leaves
    // the unrelated settings alone.
    void save(std::optional<std::string> region_id, std::optional<std::string> base_url) {
        Settings s;
        s.region_id = std::move(region_id);
        s.base_url = std::move(base_url);
        s.pinned = {"keep-me"};
        ASSERT_TRUE(save_settings(data_root(data.path()), s));
    }
};

TEST_F(Regions, ListRanksFastSlowOfflineWithKeysInRowOrder) {
    auto state = state_on(fast.base());
    auto listed = list_regions_body(*state, source);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(ids(*listed), (std::vector<std::string>{"fast", "slow", "off"}));

    const auto& rows = listed->as_array();
    std::vector<std::string> keys;
    // Taken from the offline row, because there pingMs has no value and its key could most easily
    // go missing.
    for (const auto& [key, value] : rows[2].as_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "apiUrl", "dlUrl", "online", "pingMs", "selected"}));
    EXPECT_EQ(json::write_compact(rows[2]),
              fmt::format(R"({{"id":"off","name":"Регион off","apiUrl":"{0}/api/v1","dlUrl":"{0}/dl",)"
                          R"("online":false,"pingMs":null,"selected":false}})",
                          off.base()));
    // The server's delay of 150 ms is a firm lower bound. There is no upper bound, since a busy
    // machine may add any amount; the fast region is only compared with the slow one.
    EXPECT_GE(*rows[1].get("pingMs")->to_u64(), 150u);
    EXPECT_LT(*rows[0].get("pingMs")->to_u64(), *rows[1].get("pingMs")->to_u64());
    EXPECT_TRUE(rows[1].get("online")->as_bool());
}

// The second ping is sent only after a successful first one, so an offline region costs one
// request, and a silent one costs one ping limit instead of two.
TEST_F(Regions, EachRegionIsPingedTwiceUnlessTheFirstPingFails) {
    auto state = state_on(fast.base());
    ASSERT_TRUE(load_regions(*state, source));
    EXPECT_EQ(fast.server->count("/api/v1/ping"), 2u);
    EXPECT_EQ(slow.server->count("/api/v1/ping"), 2u);
    EXPECT_EQ(off.server->count("/api/v1/ping"), 1u);
}

// The state starts on slow with a trailing slash. The slash is ignored when matching and is gone
// from both the saved base and the running one. Slow is chosen although fast ranks above it: an
// automatic choice keeps the current base while that is online.
TEST_F(Regions, FreshDataDirChoosesTheCurrentBaseWhileItIsOnline) {
    auto state = state_on(slow.base() + "/");
    auto rows = load_regions(*state, source);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ((*rows)[1].id, "slow");
    EXPECT_TRUE((*rows)[1].selected);
    EXPECT_FALSE((*rows)[0].selected);

    const auto saved = load_settings(data_root(data.path()));
    EXPECT_EQ(saved.region_id, "slow");
    EXPECT_EQ(saved.base_url, slow.base());
    EXPECT_EQ(state->base_url(), slow.base());
}

// The current base matches the off row, but its ping fails, so the choice falls to row 0, and the
// running base moves along with the saved id.
TEST_F(Regions, OfflineCurrentBaseGivesWayToTheFastestRegion) {
    auto state = state_on(off.base());
    auto rows = load_regions(*state, source);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE((*rows)[0].selected);
    EXPECT_EQ(load_settings(data_root(data.path())).region_id, "fast");
    EXPECT_EQ(state->base_url(), fast.base());
}

// The configuration still comes from fast, which answers but is not listed and so cannot be
// chosen. With both listed regions offline, the rows keep the configuration's order and the first
// is saved, even though it does not respond.
TEST_F(Regions, NoRegionOnlineChoosesTheFirstRowOfTheList) {
    test::RegionServer down{"down", R"({"status":500})"};
    serve_everywhere(test::config_with_regions({down.record(), off.record()}));
    auto state = state_on(fast.base());
    auto rows = load_regions(*state, source);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, "down");
    EXPECT_TRUE((*rows)[0].selected);
    EXPECT_EQ(load_settings(data_root(data.path())).region_id, "down");
    EXPECT_EQ(state->base_url(), down.base());
}

// A saved id only marks its row. The state stays on fast although slow is saved: a listing does
// not bring the running base in line with the settings. Comparing the bytes also catches a rewrite
// with equal content but different formatting.
TEST_F(Regions, SavedRegionIsMarkedAndNothingChanges) {
    save("slow", slow.base());
    const auto before = read_file_text(settings_path(data.path()));
    auto state = state_on(fast.base());
    auto rows = load_regions(*state, source);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE((*rows)[1].selected);
    EXPECT_FALSE((*rows)[0].selected);
    EXPECT_EQ(read_file_text(settings_path(data.path())), before);
    EXPECT_EQ(state->base_url(), fast.base());
}

// Having an id saved is enough to hold back the automatic choice, even if no region carries it. A
// region that is temporarily gone from the configuration thus does not lose its place in the
// settings.
TEST_F(Regions, SavedIdOfNoRegionMarksNothingAndWritesNothing) {
    save("gone", "http://127.0.0.1:9");
    const auto before = read_file_text(settings_path(data.path()));
    auto state = state_on(fast.base());
    auto rows = load_regions(*state, source);
    ASSERT_TRUE(rows) << rows.error();
    for (const auto& row : *rows) EXPECT_FALSE(row.selected) << row.id;
    EXPECT_EQ(read_file_text(settings_path(data.path())), before);
}

// The port refuses the configuration request, and the built-in regions point at the same port, so
// both are offline and keep their text order. The automatic choice then saves the first, ru.
TEST_F(Regions, UnreachableConfigurationGivesTheBuiltinRegionsInTextOrder) {
    auto state = state_on(closed.base());
    auto listed = list_regions_body(*state, source);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(ids(*listed), (std::vector<std::string>{"ru", "eu"}));
    EXPECT_EQ(load_settings(data_root(data.path())).region_id, "ru");
}

TEST_F(Regions, UnusableConfigurationsFallBackToTheBuiltinRegions) {
    // Each text fails at a different stage: a valid document with no regions, a document that
    // lacks its other required members, a text that is not JSON, and a valid region removed
    // because its addresses are plain http to a remote host.
    const std::string cases[] = {
        test::config_with_regions({}),
        R"({"regions":[)" + fast.record() + "]}",
        "<html>",
        test::config_with_regions({R"({"id":"plain","name":"","apiUrl":"http://mirror.example.test/api/v1",)"
                                   R"("dlUrl":"http://mirror.example.test/dl"})"}),
    };
    for (const auto& config : cases) {
        serve_everywhere(config);
        // The previous round saved ru. Without this reset the later rounds would find a saved id,
        // and no automatic choice would be made.
        save(std::nullopt, std::nullopt);
        auto state = state_on(fast.base());
        auto listed = list_regions_body(*state, source);
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(ids(*listed), (std::vector<std::string>{"ru", "eu"})) << config;
        // The automatic choice rewrote only the region and the base.
        const auto saved = load_settings(data_root(data.path()));
        EXPECT_EQ(saved.region_id, "ru");
        EXPECT_EQ(saved.pinned, (std::vector<std::string>{"keep-me"}));
    }
}

// An https download address does not make up for a plain http API address. Since fast remains, the
// list is not empty and the built-in regions are not used.
TEST_F(Regions, RemoteRegionsWithoutHttpsOrLoopbackAreLeftOut) {
    serve_everywhere(test::config_with_regions(
        {R"({"id":"plain","name":"","apiUrl":"http://mirror.example.test/api/v1","dlUrl":"https://mirror.example.test/dl"})",
         fast.record()}));
    auto state = state_on(fast.base());
    auto listed = list_regions_body(*state, source);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(ids(*listed), (std::vector<std::string>{"fast"}));
}

TEST_F(Regions, PingSlowerThanItsLimitIsOffline) {
    // Far apart on both sides, so a loaded machine keeps the fast one inside.
    orvalis::testing::write_scenario(
        slow.root.path(),
        fmt::format(R"({{"faults":{{"/api/v1/ping":{{"delayMs":{}}}}}}})", orvalis::testing::scaled_ms(2000)));
    // Set after SetUp to override the scaled default. Both the limit of 700 ms and the server's
    // delay of 2000 ms are scaled, so their ratio holds on a slow machine.
    source.ping_limit = scaled(700ms);
    auto state = state_on(fast.base());
    auto rows = load_regions(*state, source);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[1].id, "off");
    // Slow comes after off because both count as offline and the configuration lists off first;
    // being slow rather than failing gives it no better rank.
    EXPECT_EQ((*rows)[2].id, "slow");
    EXPECT_FALSE((*rows)[2].online);
    EXPECT_EQ((*rows)[2].ping_ms, std::nullopt);
}

// The id is looked up before anything is changed, so a refusal leaves the running base and each
// byte of the file as they were.
TEST_F(Regions, UnknownRegionIsRefusedAndTheSettingsKeepTheirBytes) {
    save("slow", slow.base());
    const auto before = read_file_text(settings_path(data.path()));
    auto state = state_on(slow.base());
    auto selected = select_region_body(*state, "zz", source);
    ASSERT_FALSE(selected);
    EXPECT_EQ(core::error_text(selected.error()), "нет региона zz");
    EXPECT_EQ(read_file_text(settings_path(data.path())), before);
    EXPECT_EQ(state->base_url(), slow.base());
}

TEST_F(Regions, SelectionSwitchesTheBaseEmptiesTheIndexCacheAndSaves) {
    save("slow", slow.base());
    auto state = state_on(slow.base());
    {
        // The cache entry belongs to the old region and must not survive the switch. The lock ends
        // with this block, before the selection that has to empty the cache.
        std::scoped_lock lock(state->index_cache.mutex);
        state->index_cache.entries["a"] = IndexCacheEntry{std::chrono::steady_clock::now(), nullptr};
    }
    auto selected = select_region_body(*state, "fast", source);
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(*selected->string_at("id"), "fast");
    EXPECT_TRUE(selected->get("selected")->as_bool());
    EXPECT_TRUE(selected->get("online")->as_bool());

    EXPECT_EQ(state->base_url(), fast.base());
    EXPECT_TRUE(state->index_cache.entries.empty());
    const auto saved = load_settings(data_root(data.path()));
    EXPECT_EQ(saved.region_id, "fast");
    EXPECT_EQ(saved.base_url, fast.base());
    EXPECT_EQ(saved.pinned, (std::vector<std::string>{"keep-me"}));

    // The next request goes to the chosen region.
    fast.server->clear_log();
    // The selection itself made requests to both servers. With the logs cleared, the counts below
    // cover only check_min_version, which fetches the configuration from the current base.
    slow.server->clear_log();
    EXPECT_TRUE(check_min_version(*state));
    EXPECT_EQ(fast.server->count("/api/v1/config"), 1u);
    EXPECT_EQ(slow.server->count("/api/v1/config"), 0u);
}

// A failed ping affects rank and the automatic choice but does not stop an explicit selection. The
// returned row is already marked as selected while still showing online as false.
TEST_F(Regions, OfflineRegionCanBeSelected) {
    auto state = state_on(fast.base());
    auto selected = select_region_body(*state, "off", source);
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(json::write_compact(*selected),
              fmt::format(R"({{"id":"off","name":"Регион off","apiUrl":"{0}/api/v1","dlUrl":"{0}/dl",)"
                          R"("online":false,"pingMs":null,"selected":true}})",
                          off.base()));
    EXPECT_EQ(state->base_url(), off.base());
    EXPECT_EQ(load_settings(data_root(data.path())).region_id, "off");
}

// The record's API address ends in "/api/v1/". Removing only the suffix would find no match
// because of the slash; removing the slash first leaves the bare base, and that form is both used
// and saved.
TEST_F(Regions, SelectedApiAddressLosesSlashThenSuffix) {
    serve_everywhere(test::config_with_regions({slow.record("/api/v1/")}));
    auto state = state_on(fast.base());
    ASSERT_TRUE(select_region_body(*state, "slow", source));
    EXPECT_EQ(state->base_url(), slow.base());
    EXPECT_EQ(load_settings(data_root(data.path())).base_url, slow.base());
}

TEST_F(Regions, SelectionThatCannotBeSavedAnswersTheWriteErrorButKeepsTheSwitch) {
    // This save creates the config folder that the next step renames, and puts a known old choice
    // into it.
    save("slow", slow.base());
    // A link where the config folder goes: the settings are not written through it.
    fs::rename(data.path() / "config", data.path() / "config-elsewhere");
    fs::create_directory_symlink(data.path() / "config-elsewhere", data.path() / "config");
    auto state = state_on(slow.base());
    auto selected = select_region_body(*state, "fast", source);
    ASSERT_FALSE(selected);
    EXPECT_FALSE(core::error_text(selected.error()).empty());
    // The base is switched before the settings are written and is not put back when the write
    // fails. A caller that gets an error here must expect the program to be on the new region
    // already, while the saved choice is still the old one.
    EXPECT_EQ(state->base_url(), fast.base());
    // Nothing is read through the link either, and the document behind it
    // keeps the old choice.
    EXPECT_EQ(load_settings(data_root(data.path())).region_id, std::nullopt);
    EXPECT_NE(read_file_text(data.path() / "config-elsewhere" / "settings.json").find("\"slow\""), std::string::npos);
}

// A selection saved while a listing is still pinging must survive that
// listing's automatic choice, in the file and in the running program.
TEST_F(Regions, SelectionDuringAListingIsNotOverwrittenByItsAutomaticChoice) {
    // Longer pings on both online regions widen the time between the listing's first look at the
    // settings and its automatic choice, which is when the selection has to land.
    for (auto* r : {&fast, &slow})
        orvalis::testing::write_scenario(
            r->root.path(),
            fmt::format(R"({{"faults":{{"/api/v1/ping":{{"delayMs":{}}}}}}})", orvalis::testing::scaled_ms(200)));
    auto state = state_on(slow.base());
    // Written by the listing thread and read only after the join, so it needs no lock.
    std::expected<std::vector<RegionView>, core::CoreError> rows;
    std::thread listing([&] { rows = load_regions(*state, source); });
    // A server logs a request before its delay: once both have their first
    // ping, the listing has read the settings and still owes a second ping.
    const auto deadline = std::chrono::steady_clock::now() + scaled(10s);
    // The deadline ends the wait if a server never receives a ping, so the test cannot hang here.
    while ((fast.server->count("/api/v1/ping") == 0 || slow.server->count("/api/v1/ping") == 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    {
        // Stands in for a selection: the base and the file change together under the settings
        // lock, so code that takes the same lock sees both changes or neither.
        std::scoped_lock lock(settings_lock());
        state->set_base_url(fast.base());
        auto s = load_settings(data_root(data.path()));
        s.region_id = "fast";
        s.base_url = fast.base();
        ASSERT_TRUE(save_settings(data_root(data.path()), s));
    }
    listing.join();
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(load_settings(data_root(data.path())).region_id, "fast");
    EXPECT_EQ(state->base_url(), fast.base());
    // On its own the listing would have chosen slow, the base it started from and still online.
    // Marking fast means that the settings were read again after the pings, and that the saved id
    // found then also decided the marks.
    for (const auto& row : *rows) EXPECT_EQ(row.selected, row.id == "fast") << row.id;
}

// The threads of this process, as the kernel counts them.
int thread_count() {
    // The kernel writes a line such as "Threads:" followed by a tab and the number. The offset 8
    // is the length of that label, and atoi skips the tab; -1 means that no such line was found.
    const std::string status = read_file_text("/proc/self/status");
    const auto at = status.find("Threads:");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
}

// An unsigned configuration that lists 1,000 regions which never answer:
// the first 64 are listed (the rest left out with a line in the log), and
// they are pinged on at most 8 threads, so the listing takes a few ping
// limits, not one thread and one connection per row.
TEST_F(Regions, AThousandSilentRegionsAreCappedAndPingedOnAFewThreads) {
    // Connections to this port succeed but get no answer, so each ping lasts its full limit. A
    // refusing port would fail at once and hide how many pings run side by side.
    test::SilentPort silent;
    std::vector<std::string> records;
    for (int i = 0; i < 1000; ++i)
        records.push_back(
            fmt::format(R"({{"id":"r{0}","name":"R{0}","apiUrl":"{1}/api/v1","dlUrl":"{1}/dl"}})", i, silent.base()));
    serve_everywhere(test::config_with_regions(records));
    // With 64 regions on 8 threads there are 8 rounds of 200 ms, about 1.6 s before scaling, and
    // the bound at the end allows four times that, 6.4 s. Pinging one region after another would
    // take 12.8 s and exceed it.
    source.ping_limit = scaled(200ms);
    // Read before the sampler starts, so the sampler's own thread is part of the growth measured
    // later.
    const int before = thread_count();
    std::atomic<int> peak{before};
    std::atomic<bool> done{false};
    // Polls every 2 ms and keeps the highest count. Only this thread writes peak once it runs, so
    // the separate load and store lose nothing, and the pings last far longer than the gap between
    // two samples.
    std::jthread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), thread_count());
            std::this_thread::sleep_for(2ms);
        }
    });
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    auto rows = list_regions_body(*state_on(fast.base()), source);
    const auto took = std::chrono::steady_clock::now() - start;
    // Ends the capture and returns all that was written to stderr. The comparison below is with
    // the whole text, so one extra log line during the listing fails the test.
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Has to come before the join, because the sampler loops until it sees this flag. The
    // assertions wait until after the join.
    done = true;
    sampler.join();
    ASSERT_TRUE(rows) << core::error_text(rows.error());
    const auto listed = ids(*rows);
    ASSERT_EQ(listed.size(), kRegionCap);
    // Every region is offline, so the rows keep the configuration's order, and r0 in front fits a
    // cap that keeps the beginning of the list.
    EXPECT_EQ(listed.front(), "r0");
    EXPECT_EQ(log, "регионов в конфигурации 1000: взяты первые 64, остальные пропущены\n");
    // The sampler is one thread of its own, and a runtime may start one of
    // its own meanwhile (ThreadSanitizer's background thread does): far from
    // a thread per region.
    EXPECT_LE(peak.load() - before, static_cast<int>(kPingWorkers) + 2);
    // 64 regions, 8 at a time, one ping limit each, with room for a loaded machine.
    EXPECT_LT(took, scaled(200ms) * 8 * 4);
}

}  // namespace
}  // namespace orvalis::app
