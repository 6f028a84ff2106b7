/*
 * Spawns a child with both outputs piped, then drains the pipes and reaps it, turning its end into
 * a CmdResult. A status that wait_until_stopped already collected is kept for wait, since a child
 * can be reaped only once.
 */
#include "cmd_process.hpp"

#include "spawn_args.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace orvalis::test {

CmdProcess::CmdProcess(const std::filesystem::path& binary, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env,
                       const std::optional<std::filesystem::path>& input) {
    ChildStreams streams;
    streams.input_file = input;
    const PipedChild child = spawn_piped(binary, args, env, streams);
    pid_ = child.pid;
    out_ = child.out;
    err_ = child.err;
}

CmdProcess::~CmdProcess() {
    // Blocks until the child closes its outputs and ends.
    if (pid_ > 0) wait();
}

void CmdProcess::signal(int sig) const {
    // kill with -1, the value wait leaves behind, would reach every process it may signal.
    if (pid_ > 0) ::kill(pid_, sig);
}

bool CmdProcess::wait_until_stopped() {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    while (::waitpid(pid_, &status, WUNTRACED) < 0) {
        if (errno != EINTR) return false;
    }
    if (WIFSTOPPED(status)) return true;
    ended_ = status;
    return false;
}

CmdResult CmdProcess::wait() {
    CmdResult r;
    if (pid_ <= 0) {
        r.err = "spawn failed";
        return r;
    }
    // Both pipes are polled together, because a child blocked on a full one would never close the
    // other.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = ended_.value_or(0);
    while (!ended_ && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL, signal 9, gives 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    out_ = err_ = -1;
    return r;
}

}  // namespace orvalis::test
