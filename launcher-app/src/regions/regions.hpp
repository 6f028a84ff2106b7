#pragma once

// The region list with ping, the automatic choice and the player's selection.

#include "json/value.hpp"
#include "net/http.hpp"
#include "regions/launcher_config.hpp"
#include "regions/region_list.hpp"
#include "regions/remote_config.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

class AppState;

// The refusal of a selection whose id no region has.
inline constexpr std::string_view kNoSuchRegion = "нет региона {}";

// The wait for each ping reply.
inline constexpr core::Millis kPingLimit{3000};
// The pings of one listing run on at most this many threads.
inline constexpr std::size_t kPingWorkers = 8;
// The most regions of the configuration document that are listed; the rest
// are left out, with a line in the log.
inline constexpr std::size_t kRegionCap = 64;
// The log line: how many the document listed, how many were taken.
inline constexpr std::string_view kRegionsCut = "регионов в конфигурации {}: взяты первые {}, остальные пропущены";

// Where the list comes from and how long its requests may wait. The default
// is this build's built-in list and the launcher's own limits; tests give
// their own list of loopback regions and short limits.
struct RegionSource {
    std::string builtin_text;                       // the built-in region text (records "id|name|api|dl" split by ";")
    core::Millis config_limit = kConfigFetchLimit;  // configuration reply, and again its body
    core::Millis ping_limit = kPingLimit;           // each ping reply
    static RegionSource defaults();
};

// Pings one region: two GETs of "<apiUrl>/ping" through one client, the
// second one timed; online when both answer below 400 or above 599.
RegionView ping_region(const Region& region, const std::optional<std::string>& saved_region_id,
                       core::Millis limit = kPingLimit);

// The ranked list: regions of the configuration document (only https or
// loopback addresses), else the built-in ones, each pinged on a small pool of threads;
// with no region saved, the automatic choice switches the base URL and saves
// it. Fails only when a ping thread cannot be started.
std::expected<std::vector<RegionView>, core::CoreError> load_regions(
    AppState& state, const RegionSource& source = RegionSource::defaults());

// Command bodies.
std::expected<json::Value, core::CoreError> list_regions_body(AppState& state,
                                                              const RegionSource& source = RegionSource::defaults());
std::expected<json::Value, core::CoreError> select_region_body(AppState& state, const std::string& region_id,
                                                               const RegionSource& source = RegionSource::defaults());

}  // namespace orvalis::app
