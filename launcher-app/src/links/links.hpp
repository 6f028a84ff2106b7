#pragma once

// Opening web links in the browser and the data directory in the file manager.

#include "errors/errors.hpp"
#include "state/app_state.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kOnlyHttpLinks = "разрешены только http(s)-ссылки";

// Hands the URL, unchanged and as one argument, to the desktop's URL handler
// without waiting for it. A URL holding a control character (U+0000-U+001F,
// U+007F-U+009F) is not opened. Failures are not reported.
void open_url(const AppState& state, std::string_view url);

// Opens only texts that begin with exactly "https://" or "http://"
// (case-sensitive) and hold no control character; anything else answers
// kOnlyHttpLinks and opens nothing.
// An accepted link succeeds whatever the opening does.
std::expected<void, core::CoreError> open_external(const AppState& state, std::string_view url);

// Shows the data directory (as an absolute path) in the file manager; the
// error is the system's text when the file manager cannot be started.
std::expected<void, core::CoreError> open_game_dir(const AppState& state);

}  // namespace orvalis::app
