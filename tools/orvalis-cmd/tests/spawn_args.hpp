#pragma once

// The children the tests start with posix_spawn: `binary args...` with
// exactly the `env` map as NAME=value, and pipes on the standard streams the
// test talks to.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::test {

class SpawnArgs {
public:
    SpawnArgs(const std::filesystem::path& binary, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env) {
        args_.push_back(binary.string());
        args_.insert(args_.end(), args.begin(), args.end());
        for (const auto& [name, value] : env) env_.push_back(name + "=" + value);
        for (auto& a : args_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        for (auto& e : env_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    SpawnArgs(const SpawnArgs&) = delete;
    SpawnArgs& operator=(const SpawnArgs&) = delete;

    const char* path() const { return argv_.front(); }
    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// Which standard streams of the child are pipes to the test. A stream that is
// no pipe is the test's own, except stdin when `input_file` names a file.
struct ChildStreams {
    bool in = false;
    bool out = true;
    bool err = true;
    std::optional<std::filesystem::path> input_file;
};

// The test's ends of the pipes (-1 for a stream that is none); pid -1, with
// nothing left open, when a pipe or the spawn failed.
struct PipedChild {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};

PipedChild spawn_piped(const std::filesystem::path& binary, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const ChildStreams& streams);

}  // namespace orvalis::test
