#pragma once

// Runs an orvalis-cmd binary as a real child process with its own
// environment and collects its output and exit status.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::test {

struct CmdResult {
    int exit_code = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
};

class CmdProcess {
public:
    // Starts `binary` with `args`; the environment is exactly `env`; `input`:
    // a file that becomes the child's standard input.
    CmdProcess(const std::filesystem::path& binary, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env,
               const std::optional<std::filesystem::path>& input = std::nullopt);
    ~CmdProcess();  // waits for the process when it was not waited for
    CmdProcess(const CmdProcess&) = delete;
    CmdProcess& operator=(const CmdProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Sends `sig` to the process while it has not been waited for.
    void signal(int sig) const;
    // Blocks until the process stops (SIGSTOP, for example from the kill-at
    // helper's stop mode); false when it ended instead.
    bool wait_until_stopped();
    // Reads both outputs to their end and reaps the process.
    CmdResult wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::optional<int> ended_;  // the status, when wait_until_stopped saw the end
};

inline CmdResult run_cmd(const std::filesystem::path& binary, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const std::optional<std::filesystem::path>& input = std::nullopt) {
    CmdProcess p(binary, args, env, input);
    return p.wait();
}

}  // namespace orvalis::test
