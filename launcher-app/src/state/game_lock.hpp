#pragma once

// The lock a running game holds on its instance folder, across runs of the
// launcher: `instances/<id>/game.lock`, locked (flock) by the launch and
// handed to the game as an inherited descriptor, so it ends with the game
// and everything the game started. Whatever writes into or removes an
// instance folder asks it first: a game of this run holds it as much as one
// an earlier run started.

#include "errors/errors.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/root.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kGameLockName = "game.lock";

// The client's folder lock below the data folder `data`, opened for reading
// and writing; with `create` the instance folder and the lock file are made
// when missing. The instance is reached as open_instance reaches it (a link
// at `instances` refused). `client_id` is a checked client id.
std::expected<core::UniqueFd, core::CoreError> open_game_lock(const core::Root& data, std::string_view client_id,
                                                              bool create);

// Whether someone holds the lock on `fd`: a game, of this run or another.
bool game_lock_held(int fd);

// Whether a game holds the client's folder lock; false when the client has
// no folder or no lock file. `client_id` is a checked client id.
bool game_folder_locked(const core::Root& data, std::string_view client_id);

// The client's folder lock, taken (exclusive, without waiting) for work that
// must not run under a game, such as removing the folder: nullopt while a
// game holds it. A client without a lock file has nothing to lock: an empty
// descriptor.
std::optional<core::UniqueFd> lock_game_folder(const core::Root& data, std::string_view client_id);

}  // namespace orvalis::app
