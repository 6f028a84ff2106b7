#include "platform/process.hpp"

#include "platform/orphans.hpp"

#include "platform/linux/errno_text.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <utility>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace orvalis::platform {
namespace {

int pidfd_open(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// The pids whose status a ChildProcess of this program still has to collect
// (a count, should two records ever name one pid).
std::mutex held_mutex;
std::unordered_map<int, int> held;

void hold(int pid) {
    std::scoped_lock lock(held_mutex);
    ++held[pid];
}

void let_go(int pid) {
    std::scoped_lock lock(held_mutex);
    auto it = held.find(pid);
    if (it != held.end() && --it->second <= 0) held.erase(it);
}

}  // namespace

bool is_held_child(int pid) {
    std::scoped_lock lock(held_mutex);
    return held.contains(pid);
}

std::expected<ChildProcess, std::string> ChildProcess::adopt(int pid, std::vector<int> owned_fds) {
    // A pidfd is always close-on-exec, so game processes never inherit it.
    int fd = pidfd_open(pid);
    if (fd < 0) {
        int err = errno;
        for (int owned : owned_fds) ::close(owned);
        return std::unexpected(detail::errno_text(err));
    }
    return ChildProcess(pid, fd, std::move(owned_fds));
}

ChildProcess::ChildProcess(int pid, int pidfd, std::vector<int> owned_fds)
    : pid_(pid), pidfd_(pidfd), owned_fds_(std::move(owned_fds)) {
    hold(pid_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      owned_fds_(std::exchange(other.owned_fds_, {})) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        owned_fds_ = std::exchange(other.owned_fds_, {});
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() noexcept {
    if (pidfd_ >= 0) {
        // Collects the status of a process that has already ended; a running
        // one is left alone (WNOHANG), so releasing never waits or stops it.
        siginfo_t info{};
        ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG);
        ::close(pidfd_);
        pidfd_ = -1;
        let_go(pid_);
    }
    for (int fd : owned_fds_) ::close(fd);
    owned_fds_.clear();
    pid_ = -1;
}

ChildProcess::Status ChildProcess::poll() const {
    if (pidfd_ < 0) return Status::QueryFailed;
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return Status::QueryFailed;
    // With WNOHANG and no state change the kernel leaves si_pid at zero.
    return info.si_pid == 0 ? Status::Running : Status::Ended;
}

std::expected<void, std::string> ChildProcess::kill() const {
    if (pidfd_ < 0) return std::unexpected(detail::errno_text(EBADF));
    if (pidfd_send_signal(pidfd_, SIGKILL) == 0) return {};
    int err = errno;
    if (poll() == Status::Ended) return {};
    return std::unexpected(detail::errno_text(err));
}

std::expected<void, std::string> ChildProcess::kill_group() const {
    if (pidfd_ < 0) return std::unexpected(detail::errno_text(EBADF));
    // The process holds its pid until it is reaped, and a group keeps the
    // pid of the process that made it: -pid names only this process's group.
    if (::kill(-pid_, SIGKILL) == 0) return {};
    return kill();
}

std::optional<int> ChildProcess::collect_exit_code() {
    if (pidfd_ < 0) return std::nullopt;
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 || info.si_pid == 0) return std::nullopt;
    // The status is gone now: the descriptor has nothing more to tell.
    ::close(pidfd_);
    pidfd_ = -1;
    let_go(pid_);
    if (info.si_code == CLD_EXITED) return info.si_status;
    return 128 + info.si_status;
}

void ChildProcess::wait() {
    if (pidfd_ < 0) return;
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED) < 0 && errno == EINTR) {
    }
    ::close(pidfd_);
    pidfd_ = -1;
    let_go(pid_);
}

}  // namespace orvalis::platform
