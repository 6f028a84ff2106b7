#pragma once

// The community's launcher configuration over HTTP: the lenient fetch that
// the rest of the launcher uses, the minimum-version rule, a plain GET and the
// body of the `get_config` command.

#include "errors/errors.hpp"
#include "json/value.hpp"
#include "net/http.hpp"
#include "regions/launcher_config.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

class AppState;

// The refusal of a launcher older than the configuration's minimum, filled
// with the launcher's own version and the minimum as the document wrote it.
inline constexpr std::string_view kOutdatedLauncher = "лаунчер устарел ({} < {}): требуется обновление";

// Time limits of the configuration requests; tests shorten them.
inline constexpr core::Millis kConfigFetchLimit{5000};  // lenient fetch: reply, and again the body
inline constexpr core::Millis kPlainGetLimit{30000};    // http_get and get_config: reply, and again the body
// The most bytes the configuration document may have; real ones have a few KiB.
inline constexpr std::uint64_t kConfigBodyLimit = 4ULL * 1024 * 1024;

// "<api base>/config" for the state's current base URL.
std::string config_url(const AppState& state);

// The configuration document at `url`, or none when it cannot be had: no
// client, no reply, a status from 400 to 599, an unreadable body or a text
// that is not a LauncherConfig. Nothing is reported.
std::optional<LauncherConfig> fetch_launcher_config(const std::string& url, core::Millis limit = kConfigFetchLimit);

// Refuses with kOutdatedLauncher when the configuration asks for a newer
// launcher; a configuration that cannot be had lets every launcher pass.
std::expected<void, core::CoreError> check_min_version(const AppState& state, core::Millis limit = kConfigFetchLimit);

// A GET with the reply whatever its status (a status from 400 to 599 is the
// caller's failure), or the client's error.
// The body is bounded by `max_body`.
std::expected<core::HttpResponse, core::HttpError> http_get(std::string_view url, std::uint64_t max_body,
                                                            core::Millis limit = kPlainGetLimit);

// The reply body read as UTF-8 text (ill-formed bytes become U+FFFD).
std::string body_text(const core::HttpResponse& response);

// The body of `get_config`: the document at `url` as a JSON value of any
// shape, or the HTTP client's or the JSON reader's text.
std::expected<json::Value, core::CoreError> get_config_body(const std::string& url,
                                                            core::Millis limit = kPlainGetLimit);

}  // namespace orvalis::app
