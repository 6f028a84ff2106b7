#pragma once

// Every process a game started, also those that left its process group or
// session (a child that called setsid, a daemon that forked twice): each one
// carries the game's mark in its environment, inherited from the game, and is
// found by it in /proc. The mark names the client and the data folder, so a
// later run of the launcher finds the processes of a game an earlier one
// started.

#include "state/app_state.hpp"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

inline constexpr std::string_view kGameMarkVariable = "ORVALIS_GAME";
// How long the processes a game left behind get after its end before they
// are killed, and how long a kill waits for them to be gone.
inline constexpr std::chrono::milliseconds kTreeGrace{1500};
inline constexpr std::chrono::milliseconds kTreeKillLimit{5000};

// "<client id>@<data folder>"
std::string game_mark(const AppState& state, std::string_view client_id);
// "ORVALIS_GAME=<mark>", for the game's environment.
std::string game_mark_entry(const AppState& state, std::string_view client_id);

// The live processes of this user that carry the mark (ended ones, not yet
// reaped, do not count); with `prefix`, any mark that starts so.
std::vector<pid_t> game_tree(std::string_view mark, bool prefix = false);

// SIGKILL to every process of the mark, again until none is left or `limit`
// has passed; whether none is left.
bool kill_game_tree(std::string_view mark, std::chrono::milliseconds limit = kTreeKillLimit, bool prefix = false);

// Waits until no process carries the mark or `limit` has passed; whether none is left.
bool wait_game_tree_gone(std::string_view mark, std::chrono::milliseconds limit);

// The live processes of a game of this run: its leader, those of its mark,
// and by parentage every descendant of those, so a process that cleared its
// environment is found too. The launcher is its games' subreaper, so an
// orphan comes to it: one in the game's session counts, and so does one
// outside the launcher's own session that holds the game's folder lock
// (every process of the game inherits it). Ended orphans of the game are
// reaped on the way (no zombie stays).
std::vector<pid_t> game_tree(AppState& state, GameProcess& game);

// kill_game_tree and wait_game_tree_gone for a game of this run, by game_tree.
bool kill_game_tree(AppState& state, GameProcess& game, std::chrono::milliseconds limit = kTreeKillLimit);
bool wait_game_tree_gone(AppState& state, GameProcess& game, std::chrono::milliseconds limit);

}  // namespace orvalis::app
