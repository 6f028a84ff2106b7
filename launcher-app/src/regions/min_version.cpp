/*
 * Turns the configuration's minimum version into a pass or a refusal text, with one blocking fetch
 * per call that can wait for up to `limit` twice.
 */
#include "regions/min_version.hpp"

#include "version/version.hpp"

#include <fmt/format.h>

namespace orvalis::app {

std::expected<void, core::CoreError> check_min_version(const AppState& state, core::Millis limit) {
    const auto config = fetch_launcher_config(config_url(state), limit);
    if (!config || !core::is_newer_than_current(config->min_launcher_version)) return {};
    return core::failure(
        fmt::format(fmt::runtime(kOutdatedLauncher), core::kLauncherVersion, config->min_launcher_version));
}

}  // namespace orvalis::app
