#pragma once

// The lock a running game holds on its instance folder, across runs of the
// launcher: `instances/<id>/game.lock`, locked (flock) by the launch and
// handed to the game as an inherited descriptor, so it ends with the game
// and everything the game started. Whatever writes into or removes an
// instance folder asks it first: a game of this run holds it as much as one
// an earlier run started.

#include "errors/errors.hpp"
#include "fsutil/fd.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kGameLockName = "game.lock";

// The client's folder lock, opened for reading and writing; with `create`
// the instance folder and the lock file are made when missing. `client_id`
// is a checked client id.
std::expected<core::UniqueFd, core::CoreError> open_game_lock(const std::filesystem::path& data_dir,
                                                              std::string_view client_id, bool create);

// Whether someone holds the lock on `fd`: a game, of this run or another.
bool game_lock_held(int fd);

// Whether a game holds the client's folder lock; false when the client has
// no folder or no lock file. `client_id` is a checked client id.
bool game_folder_locked(const std::filesystem::path& data_dir, std::string_view client_id);

// The client's folder lock, taken (exclusive, without waiting) for work that
// must not run under a game, such as removing the folder: nullopt while a
// game holds it. A client without a lock file has nothing to lock: an empty
// descriptor.
std::optional<core::UniqueFd> lock_game_folder(const std::filesystem::path& data_dir, std::string_view client_id);

}  // namespace orvalis::app
