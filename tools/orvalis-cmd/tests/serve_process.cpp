/*
 * Starts a child process with pipes on its stdin and stdout and exchanges text lines with it.
 * Bytes read past a line feed stay in buf_, so several lines from one read come out one per call.
 * Closing the input gives the child its end of file, after which a test can wait for the exit
 * code. The free functions build the child's environment and take reply lines apart.
 */
#include "serve_process.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

#include "spawn_args.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace orvalis::test {

using Clock = std::chrono::steady_clock;

ServeProcess::ServeProcess(const std::filesystem::path& binary, const std::vector<std::string>& extra,
                           const std::map<std::string, std::string>& env) {
    std::vector<std::string> args = extra;
    args.push_back("--serve");
    // Its stderr stays the test's own, so what it says shows in the test's output.
    ChildStreams streams;
    streams.in = true;
    streams.err = false;
    const PipedChild child = spawn_piped(binary, args, env, streams);
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
}

ServeProcess::~ServeProcess() {
    close_input();
    // The pid is still positive only if exit_code has not reaped the child; waiting after SIGKILL
    // leaves no zombie.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
}

bool ServeProcess::send(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::size_t done = 0;
    // A pipe may take only part of the text, so the rest is written from where the last write
    // stopped.
    while (done < text.size()) {
        ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ServeProcess::close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

// Lines already in buf_ are returned before the deadline is looked at. End of file gives none at
// once, even with an unfinished line in buf_.
std::optional<std::string> ServeProcess::line(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        if (auto nl = buf_.find('\n'); nl != std::string::npos) {
            std::string l = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            return l;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buf_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<int> ServeProcess::exit_code(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once reaped, the pid may be reused by the system, so the destructor must not signal
            // it.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::map<std::string, std::string> serve_env(const std::filesystem::path& data, const std::string& base_url) {
    return {{"TARVEX_DATA_DIR", data.string()},
            {"TARVEX_BASE_URL", base_url},
            {"HOME", data.string()},
            {"LANG", "C"},
            {"PATH", "/usr/bin:/bin"}};
}

void add_keyring_bus(std::map<std::string, std::string>& env) {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        if (const char* v = std::getenv(name)) env[name] = v;
}

std::string reply_id(const std::string& reply) {
    auto v = json::parse(reply);
    if (!v || !v->is_object() || v->get("id") == nullptr) return "<bad reply " + reply + ">";
    return json::write_compact(*v->get("id"));
}

std::string body_of(const std::string& line) {
    auto at = line.find(",\"ok\":");
    if (at == std::string::npos) at = line.find(",\"error\":");
    // For {"id":1,"ok":null} the comma is at 7 of 18 characters, so 9 are taken from 8: "ok":null
    // without the closing brace.
    return at == std::string::npos ? line : line.substr(at + 1, line.size() - at - 2);
}

}  // namespace orvalis::test
