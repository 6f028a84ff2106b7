#include "regions/regions.hpp"

#include "build_config.hpp"
#include "regions/remote_config.hpp"
#include "regions/requests.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace orvalis::app {
namespace {

// A listing fails as a whole only when no ping thread can be started.
constexpr std::string_view kPingThreadFailed = "не удалось запустить поток пинга: {}";

// Takes the status and releases the reply without reading its body.
class HeadOnly final : public core::ResponseSink {
public:
    int status = 0;
    bool head(int s) override {
        status = s;
        return false;
    }
    bool data(std::string_view) override { return false; }
};

bool ping_once(const core::HttpClient& client, const std::string& url) {
    HeadOnly sink;
    auto sent = client.stream(get_request(url, core::kDefaultBodyLimit), sink);
    if (!sent && core::http_stage(sent.error()) != core::NetError::Stage::Stopped) return false;
    return sink.status != 0 && !is_error_status(sink.status);
}

std::vector<Region> listed_regions(const std::string& current_base, const RegionSource& source) {
    const auto url = fmt::format("{}/api/v1/config", trim_trailing_slashes(current_base));
    std::vector<Region> regions;
    // The document is not signed: only https and loopback regions are taken from it.
    if (auto config = fetch_launcher_config(url, source.config_limit))
        regions = allowed_remote_regions(config->regions);
    if (regions.size() > kRegionCap) {
        fmt::print(stderr, "{}\n", fmt::format(fmt::runtime(kRegionsCut), regions.size(), kRegionCap));
        std::fflush(stderr);
        regions.resize(kRegionCap);
    }
    if (regions.empty()) regions = builtin_regions(source.builtin_text);
    return regions;
}

std::expected<std::vector<RegionView>, core::CoreError> ping_all(const std::vector<Region>& regions,
                                                                 const std::optional<std::string>& saved_region_id,
                                                                 core::Millis limit) {
    std::vector<std::optional<RegionView>> slots(regions.size());
    std::atomic<std::size_t> next{0};
    // Each worker takes the next region until none is left.
    const auto work = [&] {
        for (std::size_t i = next++; i < regions.size(); i = next++) {
            // A ping that fails leaves its slot empty: that region is left out.
            try {
                slots[i] = ping_region(regions[i], saved_region_id, limit);
            } catch (...) {
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        const std::size_t count = std::min(kPingWorkers, regions.size());
        workers.reserve(count);
        try {
            for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
        } catch (const std::system_error& e) {
            // The started workers ping every region; none started is a failure.
            if (workers.empty()) return core::failure(fmt::format(fmt::runtime(kPingThreadFailed), e.code().message()));
        }
    }  // every worker is joined here
    std::vector<RegionView> rows;
    rows.reserve(regions.size());
    for (auto& slot : slots)
        if (slot) rows.push_back(std::move(*slot));
    return rows;
}

// The choice is made and written under settings_lock after the settings are
// read again, so a selection that landed while the regions were being pinged
// is never overwritten, neither in the file nor in the running program.
void choose_automatically(AppState& state, std::vector<RegionView>& rows, std::string_view current_base) {
    const auto pick = automatic_choice(rows, current_base);
    if (!pick) return;
    std::scoped_lock lock(settings_lock());
    auto settings = load_settings(state);
    if (settings.region_id) {
        for (auto& row : rows) row.selected = row.id == *settings.region_id;
        return;
    }
    auto& row = rows[*pick];
    auto base = region_base_url(row);
    row.selected = true;
    state.set_base_url(base);
    settings.region_id = row.id;
    settings.base_url = std::move(base);
    // Not saved: the base URL of this run is switched, and the next listing chooses again.
    (void)save_settings(state, settings);
}

}  // namespace

RegionSource RegionSource::defaults() { return RegionSource{build::kBuiltinRegions}; }

RegionView ping_region(const Region& region, const std::optional<std::string>& saved_region_id, core::Millis limit) {
    RegionView row = make_row(region, saved_region_id);
    auto client = core::HttpClient::create(reply_limit(limit));
    if (!client) return row;
    const auto url = fmt::format("{}/ping", trim_trailing_slashes(region.api_url));
    if (!ping_once(*client, url)) return row;
    const auto start = std::chrono::steady_clock::now();
    if (!ping_once(*client, url)) return row;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    row.online = true;
    row.ping_ms = whole_millis(elapsed);
    return row;
}

std::expected<std::vector<RegionView>, core::CoreError> load_regions(AppState& state, const RegionSource& source) {
    const std::string current_base = state.base_url();
    const auto regions = listed_regions(current_base, source);
    const auto saved_region_id = load_settings(state).region_id;
    auto rows = ping_all(regions, saved_region_id, source.ping_limit);
    if (!rows) return rows;
    sort_regions(*rows);
    if (!saved_region_id) choose_automatically(state, *rows, current_base);
    return rows;
}

std::expected<json::Value, core::CoreError> list_regions_body(AppState& state, const RegionSource& source) {
    auto rows = load_regions(state, source);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return to_json(*rows);
}

std::expected<json::Value, core::CoreError> select_region_body(AppState& state, const std::string& region_id,
                                                               const RegionSource& source) {
    auto rows = load_regions(state, source);
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto it = std::find_if(rows->begin(), rows->end(), [&](const RegionView& r) { return r.id == region_id; });
    if (it == rows->end()) return core::failure(fmt::format(fmt::runtime(kNoSuchRegion), region_id));
    RegionView row = *it;
    auto base = region_base_url(row);
    {
        // Switching and saving in one section under settings_lock keeps a
        // concurrent automatic choice from switching the running program
        // away from the player's pick after it was saved.
        std::scoped_lock lock(settings_lock());
        state.set_base_url(base);
        state.index_cache.clear();
        auto settings = load_settings(state);
        settings.region_id = region_id;
        settings.base_url = std::move(base);
        if (auto saved = save_settings(state, settings); !saved) return std::unexpected(saved.error());
    }
    row.selected = true;
    return to_json(row);
}

}  // namespace orvalis::app
