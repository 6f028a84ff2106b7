#pragma once

// The region list without any network: the built-in regions, the base URL a
// region gives, the rows of the list, their ranking and the automatic choice.

#include "json/value.hpp"
#include "regions/launcher_config.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

// One row of the region list, and the reply of a selection.
struct RegionView {
    std::string id;
    std::string name;
    std::string api_url;
    std::string dl_url;
    bool online = false;
    std::optional<std::uint64_t> ping_ms;  // present exactly when online
    bool selected = false;
    friend bool operator==(const RegionView&, const RegionView&) = default;
};

// {"id","name","apiUrl","dlUrl","online","pingMs","selected"} in this order;
// pingMs is null when the region is offline.
json::Value to_json(const RegionView& row);
json::Value to_json(const std::vector<RegionView>& rows);

// One record of the built-in region text: four fields separated by "|" (id,
// name, API URL, download URL), each trimmed of Unicode white space. The id
// must not be empty and both addresses must begin with "http"
// (case-sensitive); the addresses lose every trailing "/". Anything else
// gives none.
std::optional<Region> parse_region_record(std::string_view record);

// The built-in region text: records separated by ";", in text order; records
// that fail `parse_region_record` are skipped. Never fails.
std::vector<Region> builtin_regions(std::string_view text);
// The list this build carries.
std::vector<Region> builtin_regions();

// Every trailing "/api/v1" removed (a trailing "/" is not removed first).
std::string strip_api_suffix(std::string_view url);
// The region's apiUrl without trailing "/", then without its API suffix.
std::string region_base_url(const Region& region);
std::string region_base_url(const RegionView& row);

// Text with every trailing "/" removed.
std::string_view trim_trailing_slashes(std::string_view text);

// Remote addresses must be https, except those of a loopback host
// (localhost, 127.0.0.0/8, [::1]), which may be plain http.
bool is_allowed_remote_url(std::string_view url);
// The configuration's regions whose two addresses are allowed, in order.
std::vector<Region> allowed_remote_regions(const std::vector<Region>& regions);

// The time between the two clock readings of a ping, in whole milliseconds
// rounded down.
std::uint64_t whole_millis(std::chrono::nanoseconds elapsed);

// A row of `region` with `selected` set when `saved_region_id` names it.
RegionView make_row(const Region& region, const std::optional<std::string>& saved_region_id);

// Online rows first, then by pingMs ascending (absent counts as the
// largest); equal rows keep their order.
void sort_regions(std::vector<RegionView>& rows);

// The automatic choice over ranked rows: the first online row whose base URL
// is the current base (trailing "/" ignored), else the first online row, else
// the first row; none without rows.
std::optional<std::size_t> automatic_choice(const std::vector<RegionView>& rows, std::string_view current_base);

}  // namespace orvalis::app
