#pragma once

// Stopping a running game from the window.

#include "state/app_state.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace orvalis::app {

// Removes the client's game from the running games and kills it (SIGKILL
// through its pidfd), both under the running-games lock; the entry stays
// removed even when the kill fails. The process is then reaped in the
// background, without the lock, so it never lingers as a zombie. No game:
// nothing happens. The error is the system's "{} (os error {})". Sends no
// event: the exit watcher reports the end.
std::expected<void, std::string> kill_game(AppState& state, std::string_view client_id);

}  // namespace orvalis::app
