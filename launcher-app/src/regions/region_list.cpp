/*
 * Turns region text and configuration regions into rows that can be ranked and chosen from,
 * without doing any network work itself. Built-in text is split into records and then fields,
 * while regions from the configuration pass through the address filter instead. A row starts
 * offline and unselected unless its id is the saved one; the caller fills in the ping, sorts, and
 * only then asks for the automatic choice, which relies on that order. The functions share no
 * mutable state, so they may run on several threads at once.
 */
#include "regions/region_list.hpp"

#include "build_config.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace orvalis::app {
namespace {

constexpr std::string_view kApiSuffix = "/api/v1";
// An absent ping ranks as the slowest possible one.
constexpr std::uint64_t kAbsent = std::numeric_limits<std::uint64_t>::max();

bool is_loopback_ipv4(std::string_view host) {
    int octets = 0;
    int first = -1;
    while (true) {
        const auto dot = host.find('.');
        const auto part = host.substr(0, dot);
        // The three-digit cap also bounds the sum below at 999, so `value` cannot overflow.
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        if (octets == 0) first = value;
        ++octets;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return octets == 4 && first == 127;
}

bool is_port(std::string_view s) {
    return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "host" or "host:port" of a plain http address, accepted only for loopback
// hosts and without user information.
bool is_loopback_authority(std::string_view authority) {
    std::string_view host = authority;
    std::string_view rest;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        // The brackets stay part of the host, because the comparison below expects "[::1]" with
        // them.
        host = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        rest = authority.substr(colon);
    }
    // Whatever follows the host must be a complete port. A bare "localhost:" is refused, and so is
    // "localhost:80@other", whose real host would be "other".
    if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
    const auto h = core::ascii_lower(host);
    return h == "localhost" || h == "[::1]" || is_loopback_ipv4(h);
}

}  // namespace

json::Value to_json(const RegionView& row) {
    json::Record o;
    o.push_back("id", row.id);
    o.push_back("name", row.name);
    o.push_back("apiUrl", row.api_url);
    o.push_back("dlUrl", row.dl_url);
    o.push_back("online", row.online);
    o.push_back("pingMs", row.ping_ms ? json::Value(*row.ping_ms) : json::Value());
    o.push_back("selected", row.selected);
    return o;
}

json::Value to_json(const std::vector<RegionView>& rows) {
    json::Array out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(to_json(row));
    return out;
}

// Splits on every "|", so a trailing bar counts as a fifth, empty field and the record is refused.
// An empty name is accepted. The fields are views into `record`; the returned Region holds its own
// copies.
std::optional<Region> parse_region_record(std::string_view record) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto bar = record.find('|');
        fields.push_back(core::trim_unicode_space(record.substr(0, bar)));
        if (bar == std::string_view::npos) break;
        record.remove_prefix(bar + 1);
    }
    if (fields.size() != 4) return std::nullopt;
    const auto id = fields[0], name = fields[1], api = fields[2], dl = fields[3];
    if (id.empty() || !api.starts_with("http") || !dl.starts_with("http")) return std::nullopt;
    return Region{std::string(id), std::string(name), std::string(trim_trailing_slashes(api)),
                  std::string(trim_trailing_slashes(dl))};
}

// Text that ends in ";" leaves one empty last record, which has a single field and is skipped like
// any malformed one. Duplicate ids are kept.
std::vector<Region> builtin_regions(std::string_view text) {
    std::vector<Region> out;
    for (;;) {
        const auto semi = text.find(';');
        if (auto region = parse_region_record(text.substr(0, semi))) out.push_back(std::move(*region));
        if (semi == std::string_view::npos) break;
        text.remove_prefix(semi + 1);
    }
    return out;
}

std::vector<Region> builtin_regions() { return builtin_regions(build::kBuiltinRegions); }

std::string strip_api_suffix(std::string_view url) {
    while (url.ends_with(kApiSuffix)) url.remove_suffix(kApiSuffix.size());
    return std::string(url);
}

// The result is a view into the argument's characters, so it must not outlive them.
std::string_view trim_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

// Slashes go first because the suffix only matches at the very end: "host/api/v1/" becomes
// "host/api/v1" and then "host". In the other order the suffix would stay.
std::string region_base_url(const Region& region) { return strip_api_suffix(trim_trailing_slashes(region.api_url)); }

std::string region_base_url(const RegionView& row) { return strip_api_suffix(trim_trailing_slashes(row.api_url)); }

bool is_allowed_remote_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return false;
    const auto scheme = core::ascii_lower(url.substr(0, sep));
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    auto authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    return is_loopback_authority(authority);
}

std::vector<Region> allowed_remote_regions(const std::vector<Region>& regions) {
    std::vector<Region> out;
    for (const auto& region : regions)
        if (is_allowed_remote_url(region.api_url) && is_allowed_remote_url(region.dl_url)) out.push_back(region);
    return out;
}

std::uint64_t whole_millis(std::chrono::nanoseconds elapsed) {
    // A negative count cast to unsigned would become a huge ping, so it is reported as 0.
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The row starts offline with no ping, which is what a caller returns unchanged when the region
// does not answer. Without a saved id nothing is selected.
RegionView make_row(const Region& region, const std::optional<std::string>& saved_region_id) {
    RegionView row{region.id, region.name, region.api_url, region.dl_url, false, std::nullopt, false};
    row.selected = saved_region_id && *saved_region_id == region.id;
    return row;
}

// Two offline rows both compare as kAbsent and so count as equal; the stable sort then leaves them
// in list order.
void sort_regions(std::vector<RegionView>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const RegionView& a, const RegionView& b) {
        if (a.online != b.online) return a.online;
        return a.ping_ms.value_or(kAbsent) < b.ping_ms.value_or(kAbsent);
    });
}

// Returns an index into `rows`, which must already be sorted: the first match is then also the
// fastest one. A slower region that serves the current base wins over a faster one elsewhere, so
// the player is not moved without need.
std::optional<std::size_t> automatic_choice(const std::vector<RegionView>& rows, std::string_view current_base) {
    if (rows.empty()) return std::nullopt;
    const auto base = trim_trailing_slashes(current_base);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].online && region_base_url(rows[i]) == base) return i;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].online) return i;
    // Every row is offline here, and the check for an empty list above makes index 0 valid.
    return 0;
}

}  // namespace orvalis::app
