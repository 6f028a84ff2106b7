#pragma once

// The community's launcher configuration over HTTP: the lenient fetch that
// the rest of the launcher uses and the body of the `get_config` command.

#include "errors/errors.hpp"
#include "json/value.hpp"
#include "net/http.hpp"
#include "regions/launcher_config.hpp"
#include "regions/requests.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

class AppState;

// Time limits of the configuration requests; tests shorten them.
inline constexpr core::Millis kConfigFetchLimit{5000};  // lenient fetch: reply, and again the body
// The most bytes the configuration document may have; real ones have a few KiB.
inline constexpr std::uint64_t kConfigBodyLimit = 4ULL * 1024 * 1024;

// "<api base>/config" for the state's current base URL.
std::string config_url(const AppState& state);

// The configuration document at `url`, or none when it cannot be had: no
// client, no reply, a status from 400 to 599, an unreadable body or a text
// that is not a LauncherConfig. Nothing is reported.
std::optional<LauncherConfig> fetch_launcher_config(const std::string& url, core::Millis limit = kConfigFetchLimit);

// The body of `get_config`: the document at `url` as a JSON value of any
// shape, or the HTTP client's or the JSON reader's text.
std::expected<json::Value, core::CoreError> get_config_body(const std::string& url,
                                                            core::Millis limit = kPlainGetLimit);

}  // namespace orvalis::app
