#pragma once

// An owned file descriptor and the one loop that writes a whole buffer to one.

#include "errors/os_error.hpp"

#include <expected>
#include <string_view>

namespace orvalis::core {

// Closes its descriptor when it leaves scope; -1 holds none.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept;
    // Closes what it holds (the answer ignored) and takes `fd`.
    void reset(int fd = -1) noexcept;
    // Closes now and reports the system's answer, for writers whose data is
    // only safe once the close succeeded. The descriptor is gone either way.
    std::expected<void, OsError> close();

private:
    int fd_;
};

// Writes all of `bytes` at the descriptor's position, through short writes
// and interruptions; the first error ends it.
std::expected<void, OsError> write_all(int fd, std::string_view bytes);

}  // namespace orvalis::core
