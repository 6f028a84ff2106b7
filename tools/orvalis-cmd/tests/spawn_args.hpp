#pragma once

// The argument and environment vectors of a child that a test starts with
// posix_spawn: `binary args...` and exactly the `env` map as NAME=value.

#include <filesystem>
#include <map>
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

}  // namespace orvalis::test
