#pragma once

// The apply command: verify the release document, refuse replays, download
// and unpack the platform's archive next to the running executable, swap it
// in, and ask for a restart.

#include "errors/errors.hpp"
#include "events/events.hpp"
#include "net/http.hpp"
#include "platform_id/platform_id.hpp"
#include "regions/remote_config.hpp"
#include "selfupdate/update_check.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::app {

class AppState;

inline constexpr std::string_view kUpdateApplied = "обновление {} применено, перезапустите лаунчер";
inline constexpr std::string_view kNoLauncherFolder = "не удалось определить папку лаунчера";

// The whole run; `exe` is the running executable's kept path (or the
// system's reason why there is none). Events go to the state's sink.
std::expected<std::string, core::CoreError> apply_launcher_update_body(AppState& state,
                                                                       const core::PlatformId& platform,
                                                                       const ExePath& exe,
                                                                       core::Millis limit = kPlainGetLimit);

}  // namespace orvalis::app
