#pragma once

// The update check: fetch the release document, describe the running build,
// decide, and answer {current, decision, latest}.

#include "errors/errors.hpp"
#include "json/value.hpp"
#include "net/http.hpp"
#include "platform_id/platform_id.hpp"
#include "regions/remote_config.hpp"
#include "update/latest.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

class AppState;

// The running executable's path, or why there is none (the system's reason as a Message).
using ExePath = std::expected<std::filesystem::path, core::CoreError>;

// A fetch of the release document that failed: the HTTP client's words, or
// the URL and the refused status.
inline constexpr std::string_view kLatestFetchFailed = "latest.json: {}";

// "<download base>/launcher/latest.json" for the region selected now.
std::string latest_url(const AppState& state);

// The document's body as text, or its "latest.json: ..." refusal: no reply,
// a status from 400 to 599 or a body that could not be read.
std::expected<std::string, core::CoreError> fetch_latest(const std::string& url, core::Millis limit = kPlainGetLimit);

// The running build on `platform` with the SHA-256 of `exe`; none when there
// is no path or the file cannot be read.
std::optional<core::LocalBuild> local_build(const core::PlatformId& platform, const ExePath& exe);

// {"current", "decision", "latest"} with the decision tagged by "kind"; the
// keys are in byte order.
json::Value update_check_reply(const core::DecidedUpdate& decided);

// The whole check. `exe` is the running executable's path (or the system's
// reason why there is none).
std::expected<json::Value, core::CoreError> check_launcher_update_body(const AppState& state,
                                                                       const core::PlatformId& platform,
                                                                       const ExePath& exe,
                                                                       core::Millis limit = kPlainGetLimit);

}  // namespace orvalis::app
