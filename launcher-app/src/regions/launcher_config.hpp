#pragma once

// The community's launcher configuration document ("<api>/config") and its
// strict reading.

#include "json/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::json {
class Reader;
}

namespace orvalis::app {

// One mirror of the community server. `api_url` is its API address, `dl_url`
// its download address (shown in the region list only: downloads follow the
// base URL).
struct Region {
    std::string id;
    std::string name;
    std::string api_url;
    std::string dl_url;
    friend bool operator==(const Region&, const Region&) = default;
};

// A file the launcher must hold: a relative path and its SHA-256 in hex.
// Neither text is checked here; the step that places the file checks both.
struct GuardRef {
    std::string path;
    std::string sha256;
    friend bool operator==(const GuardRef&, const GuardRef&) = default;
};

struct LauncherConfig {
    std::string min_launcher_version;
    std::string deep_link_scheme;
    std::string auth_login_url;
    std::vector<Region> regions;
    GuardRef guard;
    std::optional<GuardRef> authlib_injector;       // absent or null: none
    std::optional<std::string> hytale_session_url;  // absent or null: none
    friend bool operator==(const LauncherConfig&, const LauncherConfig&) = default;
};

// Typed readers over a json::Reader positioned at the value, for documents
// that embed these records.
json::Status read_region(json::Reader& r, Region& out);
json::Status read_guard_ref(json::Reader& r, GuardRef& out);
json::Status read_launcher_config(json::Reader& r, LauncherConfig& out);

// The whole document: exactly one LauncherConfig, then only whitespace.
json::Result<LauncherConfig> parse_launcher_config(std::string_view text);

}  // namespace orvalis::app
