/*
 * Turns the launcher configuration's JSON text into a LauncherConfig. Each record has a table of
 * field names, and the reader hands back a field's position in that table, which a switch or test
 * maps to a member. One json::Reader is passed down through the nested records, so the calls
 * consume the text in turn, and the first error travels back up unchanged.
 */
#include "regions/launcher_config.hpp"

#include "json/reader.hpp"

#include <array>
#include <utility>

namespace orvalis::app {
namespace {

// The order is binding: read_region picks the member by position, so "apiUrl" is 2. A fifth field
// without its own case would fall to the default and overwrite dl_url.
constexpr std::array kRegionFields{json::Field{"id"}, json::Field{"name"}, json::Field{"apiUrl"}, json::Field{"dlUrl"}};
constexpr json::RecordSpec kRegionSpec{"Region", kRegionFields};

constexpr std::array kGuardFields{json::Field{"path"}, json::Field{"sha256"}};
constexpr json::RecordSpec kGuardSpec{"GuardRef", kGuardFields};

// Positions match the cases of read_launcher_config. The two entries marked false are the ones
// stored in std::optional members.
constexpr std::array kConfigFields{
    json::Field{"minLauncherVersion"},
    json::Field{"deepLinkScheme"},
    json::Field{"authLoginUrl"},
    json::Field{"regions"},
    json::Field{"guard"},
    json::Field{"authlibInjector", false},
    json::Field{"hytaleSessionUrl", false},
};
constexpr json::RecordSpec kConfigSpec{"LauncherConfig", kConfigFields};

json::Status read_string_into(json::Reader& r, std::string& out) {
    auto s = r.string();
    if (!s) return std::unexpected(std::move(s.error()));
    out = std::move(*s);
    return {};
}

json::Status read_regions(json::Reader& r, std::vector<Region>& out) {
    // Drops what the caller's vector held; after a failure it keeps the regions read before the
    // bad one.
    out.clear();
    return r.seq([&]() -> json::Status {
        Region region;
        auto st = read_region(r, region);
        if (st) out.push_back(std::move(region));
        return st;
    });
}

json::Status read_optional_guard(json::Reader& r, std::optional<GuardRef>& out) {
    auto is_null = r.null();
    if (!is_null) return std::unexpected(std::move(is_null.error()));
    // A null ends the read here with an empty optional; otherwise the same reader goes on to read
    // the value as a guard record.
    if (*is_null) {
        out.reset();
        return {};
    }
    GuardRef guard;
    auto st = read_guard_ref(r, guard);
    // Assigned after a full read, so a failed one leaves `out` as it was.
    if (st) out = std::move(guard);
    return st;
}

json::Status read_optional_string(json::Reader& r, std::optional<std::string>& out) {
    auto v = r.optional([&] { return r.string(); });
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
}

}  // namespace

json::Status read_region(json::Reader& r, Region& out) {
    return r.record(kRegionSpec, [&](std::size_t field) -> json::Status {
        switch (field) {
            case 0: return read_string_into(r, out.id);
            case 1: return read_string_into(r, out.name);
            case 2: return read_string_into(r, out.api_url);
            default: return read_string_into(r, out.dl_url);
        }
    });
}

json::Status read_guard_ref(json::Reader& r, GuardRef& out) {
    return r.record(kGuardSpec, [&](std::size_t field) -> json::Status {
        return field == 0 ? read_string_into(r, out.path) : read_string_into(r, out.sha256);
    });
}

json::Status read_launcher_config(json::Reader& r, LauncherConfig& out) {
    return r.record(kConfigSpec, [&](std::size_t field) -> json::Status {
        switch (field) {
            case 0: return read_string_into(r, out.min_launcher_version);
            case 1: return read_string_into(r, out.deep_link_scheme);
            case 2: return read_string_into(r, out.auth_login_url);
            case 3: return read_regions(r, out.regions);
            case 4: return read_guard_ref(r, out.guard);
            case 5: return read_optional_guard(r, out.authlib_injector);
            default: return read_optional_string(r, out.hytale_session_url);
        }
    });
}

json::Result<LauncherConfig> parse_launcher_config(std::string_view text) {
    json::Reader r(text);
    LauncherConfig config;
    auto st = read_launcher_config(r, config);
    // The end check runs only once the record has been read, so an earlier error is the one
    // reported. On either failure the partly filled config is dropped.
    if (st) st = r.end();
    if (!st) return std::unexpected(std::move(st.error()));
    return config;
}

}  // namespace orvalis::app
