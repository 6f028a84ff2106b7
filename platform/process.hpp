#pragma once

// The record of a child process that the launcher started: it owns a pidfd
// for the process and any further descriptors (pipes) handed to it, and lets
// the owner ask, without waiting, whether the process has ended.

#include <expected>
#include <string>
#include <vector>

namespace orvalis::platform {

class ChildProcess {
public:
    enum class Status {
        Running,
        Ended,
        QueryFailed,
    };

    // Opens a pidfd for `pid`, which must be a child of this process that has
    // not been reaped. `owned_fds` are closed with the record. The error is
    // the system's text.
    static std::expected<ChildProcess, std::string> adopt(int pid, std::vector<int> owned_fds = {});

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Closes the descriptors; never stops the process. A process that has
    // already ended is reaped so that it does not linger as a zombie.
    ~ChildProcess();

    int pid() const { return pid_; }
    // A zero-timeout check that leaves the exit status to be collected later.
    Status poll() const;
    // Sends SIGKILL through the pidfd, so a recycled pid is never hit. A
    // process that has already ended counts as killed. The error is the
    // system's text.
    std::expected<void, std::string> kill() const;
    // Blocks until the process has ended and collects its exit status (the
    // process is reaped; a later poll() answers QueryFailed).
    void wait();

private:
    ChildProcess(int pid, int pidfd, std::vector<int> owned_fds);
    void release() noexcept;

    int pid_ = -1;
    int pidfd_ = -1;
    std::vector<int> owned_fds_;
};

}  // namespace orvalis::platform
