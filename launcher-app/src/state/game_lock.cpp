/*
 * Opens a client's lock file and probes or takes its flock without waiting. The lock belongs to
 * the open file description, so each separate open competes even with one held by this same
 * process.
 */
#include "state/game_lock.hpp"

#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace orvalis::app {

std::expected<core::UniqueFd, core::CoreError> open_game_lock(const core::Root& data, std::string_view client_id,
                                                              bool create) {
    auto root = core::open_instance(data, client_id, create ? core::FolderOpen::Create : core::FolderOpen::Existing);
    if (!root) return std::unexpected(core::CoreError(root.error()));
    auto fd = root->open_file(core::fixed_path(kGameLockName), create ? O_RDWR | O_CREAT : O_RDWR, 0600);
    if (!fd) return std::unexpected(core::CoreError(fd.error()));
    return core::UniqueFd(fd->release());
}

// Pass a descriptor from a separate open: on the holder's own, the probe would succeed and its
// unlock would drop the lock.
bool game_lock_held(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    // Errors other than EWOULDBLOCK do not count as held.
    return errno == EWOULDBLOCK;
}

bool game_folder_locked(const core::Root& data, std::string_view client_id) {
    auto fd = open_game_lock(data, client_id, false);
    return fd && game_lock_held(fd->get());
}

std::optional<core::UniqueFd> lock_game_folder(const core::Root& data, std::string_view client_id) {
    auto fd = open_game_lock(data, client_id, false);
    if (!fd) return core::UniqueFd();
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        return core::UniqueFd();
    }
    // The lock lasts while the caller keeps this descriptor open.
    return std::move(*fd);
}

}  // namespace orvalis::app
