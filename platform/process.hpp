#pragma once

// The record of a child process that the launcher started: it owns a pidfd
// for the process and any further descriptors (pipes) handed to it, and lets
// the owner ask, without waiting, whether the process has ended.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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
    // Sends SIGKILL to the whole process group that the process leads (one
    // started in a session of its own), so that the programs it started
    // without replacing itself (a wrapper script's JVM) end with it. While the
    // process is not reaped its pid names no other group. A process that
    // leads no group is killed alone, as kill() does. The error is the
    // system's text.
    std::expected<void, std::string> kill_group() const;
    // Blocks until the process has ended and collects its exit status (the
    // process is reaped; a later poll() answers QueryFailed).
    void wait();
    // Collects the status of a process that has ended, without waiting: its
    // exit code, or 128 + the signal that ended it. None while it runs, or
    // when the status cannot be had (already collected). After a collected
    // status a later poll() answers QueryFailed.
    std::optional<int> collect_exit_code();

private:
    ChildProcess(int pid, int pidfd, std::vector<int> owned_fds);
    void release() noexcept;

    int pid_ = -1;
    int pidfd_ = -1;
    std::vector<int> owned_fds_;
};

// A file descriptor owned alone; closed with the owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() noexcept;

private:
    int fd_ = -1;
};

// What to start: the program and its arguments exactly as given (no shell,
// no search of PATH; a relative program is taken from the launcher's current
// folder), the working folder, and the whole environment as "NAME=value"
// entries. Standard input stays the launcher's own.
struct ProcessSpec {
    std::filesystem::path program;
    std::vector<std::string> args;  // after argv[0], which is the program
    std::filesystem::path working_dir;
    std::vector<std::string> environment;
    // Descriptors the child gets as 3, 4, … (an argument file, a lock).
    std::vector<int> inherited_fds;
};

// A started process with the read ends of its standard output and standard
// error pipes.
struct StartedProcess {
    ChildProcess process;
    UniqueFd stdout_pipe;
    UniqueFd stderr_pipe;
};

// Starts the process with standard output and standard error on new pipes,
// through spawn_child (platform/spawn.hpp): it inherits only its three
// standard streams, starts with every signal at its default and unblocked,
// and runs in a session of its own, so it outlives the launcher's terminal.
// The error is the system's text ("No such file or directory (os error 2)").
std::expected<StartedProcess, std::string> start_process(const ProcessSpec& spec);

// The launcher's own environment as "NAME=value" entries, in its order.
std::vector<std::string> environment_entries();

}  // namespace orvalis::platform
