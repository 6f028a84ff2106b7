#pragma once

// The games this launcher started that still run, as a page that was
// reloaded (or opened later) asks for them to show their state again.

#include "state/app_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::app {

struct RunningGame {
    std::string client_id;
    // When the game's process started, in Unix milliseconds; none while a
    // launch holds the client's slot before its process exists, or when the
    // system does not tell.
    std::optional<std::uint64_t> started_at_ms;
};

// The running games in byte order of their client ids. Only reads the
// records: a game that has ended is left out, and its watcher still reports
// its end with its exit code.
std::vector<RunningGame> list_running_games(const AppState& state);

// The start of process `pid` in Unix milliseconds, from /proc (its start in
// clock ticks after the boot, and the boot time); none when it cannot be read.
std::optional<std::uint64_t> process_start_ms(int pid);

}  // namespace orvalis::app
