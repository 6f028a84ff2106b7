#include "platform/linux/errno_text.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

namespace orvalis::platform {
namespace {

std::expected<std::pair<UniqueFd, UniqueFd>, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(detail::errno_text(errno));
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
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
    std::filesystem::path program =
        spec.program.is_absolute() ? spec.program : std::filesystem::absolute(spec.program, ec);
    if (ec) return std::unexpected(detail::errno_text(ec.value()));

    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());

    // A game lives on its own: a hang-up or Ctrl+C at the launcher's
    // terminal, or the end of the launcher's session, never reaches it.
    ChildSpec game;
    game.program = program;
    game.args = spec.args;
    game.working_dir = spec.working_dir;
    game.environment = spec.environment;
    game.stdout_stream = ChildStream::from(out->second.get());
    game.stderr_stream = ChildStream::from(err->second.get());
    game.group = ChildGroup::OwnSession;
    game.inherited_fds = spec.inherited_fds;
    auto pid = spawn_child(game);
    if (!pid) return std::unexpected(pid.error());
    // Only the child keeps the write ends: the readers see the end of the
    // stream when the game (and whatever it started) closes them.
    out->second.reset();
    err->second.reset();
    auto child = ChildProcess::adopt(*pid);
    if (!child) return std::unexpected(child.error());
    return StartedProcess{std::move(*child), std::move(out->first), std::move(err->first)};
}

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
    return entries;
}

}  // namespace orvalis::platform
