#pragma once

// The minimum-version rule: the community's configuration may ask for a newer
// launcher than this one, which then neither syncs nor launches.

#include "errors/errors.hpp"
#include "regions/remote_config.hpp"

#include <expected>
#include <string_view>

namespace orvalis::app {

class AppState;

// The refusal of a launcher older than the configuration's minimum, filled
// with the launcher's own version and the minimum as the document wrote it.
inline constexpr std::string_view kOutdatedLauncher = "лаунчер устарел ({} < {}): требуется обновление";

// Refuses with kOutdatedLauncher when the configuration asks for a newer
// launcher; a configuration that cannot be had lets every launcher pass.
std::expected<void, core::CoreError> check_min_version(const AppState& state, core::Millis limit = kConfigFetchLimit);

}  // namespace orvalis::app
