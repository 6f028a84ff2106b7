/*
 * The constructor spawns the server with the write end of a pipe as its descriptor 3, then blocks
 * until a line comes back or 30 seconds pass. display() stays empty on every failure, so a caller
 * can tell success from it alone. The destructor ends and reaps the process, which may be running
 * even when no display was read.
 */
#pragma once

// Xvfb for one test: started on a display of its own choosing (-displayfd),
// stopped by its pid.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalis::testing {

class Xvfb {
public:
    // `program` empty: nothing starts and display() stays empty.
    Xvfb(const std::string& program, const std::filesystem::path& log) {
        if (program.empty()) return;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> args{program, "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char* envp[] = {nullptr};
        const int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return;
        }
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
            // A 200 ms time-out or an interrupted poll goes back to the loop condition, so the
            // deadline is checked again even if the server stays silent.
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[32];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            // End of file comes when the server exits early, because the parent has closed its own
            // write end; otherwise the loop would run to the deadline.
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        // "99\n" becomes ":99"; digits without the newline may be incomplete and are ignored.
        if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~Xvfb() {
        // kill with -1 would signal every process it may reach, so an unstarted server must be
        // skipped.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace orvalis::testing
