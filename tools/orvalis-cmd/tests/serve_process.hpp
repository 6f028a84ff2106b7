#pragma once

// One `orvalis-cmd --serve` child for the end-to-end tests: request lines go
// to its stdin, reply lines are read from its stdout as they come. The child
// is killed and reaped by its pid when the object goes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::test {

class ServeProcess {
public:
    // Starts `binary [extra...] --serve`; the environment is exactly `env`.
    ServeProcess(const std::filesystem::path& binary, const std::vector<std::string>& extra,
                 const std::map<std::string, std::string>& env);
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Writes `line` and a line feed; false when the write failed.
    bool send(std::string_view line);
    void close_input();
    // The next reply line, or none when none came within `limit`.
    std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::milliseconds(20000));
    // The exit code (128 + signal when killed) once the process has ended
    // within `limit`, else none.
    std::optional<int> exit_code(std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buf_;
};

// The environment of a headless run: data directory, base URL, HOME inside the
// data directory, the C locale and a plain PATH.
std::map<std::string, std::string> serve_env(const std::filesystem::path& data, const std::string& base_url);

// Adds the session bus of the keyring the run has (scripts/test-keyring) to `env`.
void add_keyring_bus(std::map<std::string, std::string>& env);

// The reply's `id` member in compact JSON, or a marker text for a line that is no reply.
std::string reply_id(const std::string& reply);

// The reply line's member after "ok" or "error", as sent: `"ok":…` or
// `"error":"…"`; a line that is no reply as it stands.
std::string body_of(const std::string& line);

}  // namespace orvalis::test
