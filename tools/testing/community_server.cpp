/*
 * Forks and executes the community server for tests, learns its port from the first line it
 * prints, and turns its request log back into structs. The constructor does the whole start:
 * argument and environment lists, pipe, fork, then a bounded wait for that line. A pipe, fork or
 * startup failure leaves port_ at 0 and the reason in error_. requests() and count() read the log
 * file afresh on each call, so they need no running server.
 */
#include "testing/community_server.hpp"

#include "crypto/base64.hpp"
#include "json/reader.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace orvalis::testing {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The first line the child prints, within `limit`.
std::optional<std::string> read_first_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    // One deadline covers the whole line: the time left is worked out anew before each byte, so
    // neither a slow writer nor an interrupted poll extends it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return std::nullopt;
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        // Zero means the pipe closed, as when the child exits early; a line without its newline is
        // dropped.
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    // A repeated header yields the first value stored.
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

std::filesystem::path community_server_binary() {
    if (const char* env = std::getenv("ORVALIS_COMMUNITY_SERVER"); env && *env) return env;
    return std::filesystem::path(ORVALIS_BINARY_DIR) / "bin" / "community-server";
}

// Written beside and renamed into place: the server reads the file at every
// request, and a request in flight must see the old scenario or the new one,
// never a half-written file.
void write_scenario(const std::filesystem::path& root, std::string_view json_text) {
    // In the target's own folder, because a rename replaces a file in one step only within one
    // file system.
    const auto part = root / ".scenario.json.next";
    write_file(part, json_text);
    std::filesystem::rename(part, root / "scenario.json");
}

CommunityServer::CommunityServer(const std::filesystem::path& root) : CommunityServer(root, Options{}) {}

CommunityServer::CommunityServer(const std::filesystem::path& root, Options options) {
    log_ = root / "requests.jsonl";
    const auto binary = community_server_binary();
    std::vector<std::string> args{binary.string(), "--root", root.string(), "--port", "0", "--log", log_.string()};
    if (options.key) {
        args.push_back("--key");
        args.push_back(options.key->string());
    }
    for (auto& a : options.extra_args) args.push_back(std::move(a));
    // argv points into the strings of args, so it is filled only once args is complete: a later
    // push_back could move them. Both lists are ready before the fork, which leaves the child
    // little but system calls.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The server is the tests' stand-in, not what they examine: under
    // ThreadSanitizer its reports (cpp-httplib's compiled library is not
    // instrumented) must not stop it in the middle of a test.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("TSAN_OPTIONS=")) env_text.emplace_back(*e);
    const char* tsan = std::getenv("TSAN_OPTIONS");
    // Goes last because a later setting overrides an earlier one: "halt_on_error=1" becomes
    // "halt_on_error=1 report_bugs=0".
    env_text.push_back(fmt::format("TSAN_OPTIONS={}{}report_bugs=0", tsan ? tsan : "", tsan && *tsan ? " " : ""));
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    // O_CLOEXEC closes both pipe ends in the executed server, while the copy that dup2 puts on
    // stdout stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error_ = fmt::format("pipe: {}", std::strerror(errno));
        return;
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        error_ = fmt::format("fork: {}", std::strerror(errno));
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    if (pid_ == 0) {
        // The server must not outlive a test binary that crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl(), its death signal will never come; the changed parent
        // id shows this.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    auto line = read_first_line(out[0], std::chrono::seconds(20));
    ::close(out[0]);
    // A failed execve lands here too: the child exits with 127, the pipe closes and no line
    // arrives. stop() then reaps it.
    if (!line || line->empty()) {
        error_ = fmt::format("{} did not print its port", binary.string());
        stop();
        return;
    }
    port_ = std::atoi(line->c_str());
    // atoi gives 0 for text without leading digits, so "error" is refused here while "8080"
    // passes.
    if (port_ <= 0) {
        error_ = fmt::format("{} printed \"{}\" instead of a port", binary.string(), *line);
        port_ = 0;
        stop();
    }
}

CommunityServer::~CommunityServer() { stop(); }

void CommunityServer::stop() {
    // The guard lets the destructor follow an explicit stop(), and keeps -1 from kill(), where it
    // would signal every process within reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    port_ = 0;
}

std::string CommunityServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }
std::string CommunityServer::dl_base() const { return base_url() + "/dl"; }
std::string CommunityServer::api_base() const { return base_url() + "/api/v1"; }

std::vector<LoggedRequest> CommunityServer::requests() const {
    std::vector<LoggedRequest> out;
    std::istringstream lines(read_file_text(log_));
    std::string line;
    while (std::getline(lines, line)) {
        auto v = json::parse(line);
        if (!v || !v->is_object()) continue;
        LoggedRequest r;
        r.method = std::string(v->string_at("method").value_or(""));
        r.path = std::string(v->string_at("path").value_or(""));
        r.target = std::string(v->string_at("target").value_or(""));
        r.body = std::string(v->string_at("body").value_or(""));
        // When this field is present and decodes, its bytes replace the plain body; otherwise the
        // plain body stands.
        if (auto exact = v->string_at("bodyBase64"))
            if (auto bytes = core::base64_decode_strict(*exact)) r.body.assign(bytes->begin(), bytes->end());
        if (const auto* h = v->get("headers"); h && h->is_object())
            for (const auto& [k, val] : h->as_object())
                if (val.is_string()) r.headers.emplace_back(k, val.as_string());
        out.push_back(std::move(r));
    }
    return out;
}

std::size_t CommunityServer::count(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : requests())
        if (r.path == path) ++n;
    return n;
}

void CommunityServer::clear_log() const {
    std::error_code ec;
    std::filesystem::resize_file(log_, 0, ec);
}

}  // namespace orvalis::testing
