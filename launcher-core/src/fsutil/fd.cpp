/*
 * Moves, closes and writes to descriptors, keeping one owner for each held by a UniqueFd.
 */
#include "fsutil/fd.hpp"

#include <unistd.h>
#include <cerrno>
#include <utility>

namespace orvalis::core {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() noexcept { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) noexcept {
    // Resetting to the number already held must not close it, since it stays in use.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

std::expected<void, OsError> UniqueFd::close() {
    // Given up before closing, so the destructor cannot close a number the system may have reused.
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0) return std::unexpected(OsError::from_errno(errno));
    return {};
}

std::expected<void, OsError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OsError::from_errno(errno));
        }
        // After a short write of 4 out of 10 bytes, the next round writes the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace orvalis::core
