#include "platform/linux/errno_text.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

extern char** environ;

namespace orvalis::platform {
namespace {

// Frees what posix_spawn needs on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    bool actions_ready = false;
    bool attr_ready = false;
    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attr_ready) posix_spawnattr_destroy(&attr);
    }
};

std::expected<std::pair<UniqueFd, UniqueFd>, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(detail::errno_text(errno));
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

int prepare(SpawnSetup& s, const ProcessSpec& spec, int out_write, int err_write) {
    if (int rc = posix_spawn_file_actions_init(&s.actions); rc != 0) return rc;
    s.actions_ready = true;
    if (int rc = posix_spawn_file_actions_adddup2(&s.actions, out_write, STDOUT_FILENO); rc != 0) return rc;
    if (int rc = posix_spawn_file_actions_adddup2(&s.actions, err_write, STDERR_FILENO); rc != 0) return rc;
    // Whatever a library opened without close-on-exec stays out of the game.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3); rc != 0) return rc;
    if (!spec.working_dir.empty()) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&s.actions, spec.working_dir.c_str()); rc != 0) return rc;
    }
    if (int rc = posix_spawnattr_init(&s.attr); rc != 0) return rc;
    s.attr_ready = true;
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigset_t none;
    sigemptyset(&none);
    if (int rc = posix_spawnattr_setsigdefault(&s.attr, &all); rc != 0) return rc;
    if (int rc = posix_spawnattr_setsigmask(&s.attr, &none); rc != 0) return rc;
    return posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::expected<StartedProcess, std::string> start_process(const ProcessSpec& spec) {
    // A C string would silently cut such a word short.
    if (holds_nul(spec.program.native()) || holds_nul(spec.working_dir.native()) ||
        std::ranges::any_of(spec.args, holds_nul) || std::ranges::any_of(spec.environment, holds_nul))
        return std::unexpected(detail::errno_text(EINVAL));
    std::error_code ec;
    std::filesystem::path program = spec.program.is_absolute() ? spec.program : std::filesystem::absolute(spec.program, ec);
    if (ec) return std::unexpected(detail::errno_text(ec.value()));

    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());

    std::vector<std::string> words;
    words.reserve(spec.args.size() + 1);
    words.push_back(program.string());
    words.insert(words.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words = spec.environment;
    std::vector<char*> envp;
    envp.reserve(env_words.size() + 1);
    for (auto& e : env_words) envp.push_back(e.data());
    envp.push_back(nullptr);

    SpawnSetup setup;
    if (int rc = prepare(setup, spec, out->second.get(), err->second.get()); rc != 0)
        return std::unexpected(detail::errno_text(rc));
    pid_t pid = -1;
    // glibc reports a failed exec (a missing program, a missing working
    // folder) as the return value, so a failed start leaves no child behind.
    int rc = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return std::unexpected(detail::errno_text(rc));
    // Only the child keeps the write ends: the readers see the end of the
    // stream when the game (and whatever it started) closes them.
    out->second.reset();
    err->second.reset();
    auto child = ChildProcess::adopt(pid);
    if (!child) return std::unexpected(child.error());
    return StartedProcess{std::move(*child), std::move(out->first), std::move(err->first)};
}

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
    return entries;
}

}  // namespace orvalis::platform
