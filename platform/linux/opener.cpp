#include "platform/opener.hpp"

#include "platform/linux/errno_text.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace orvalis::platform {
namespace {

class SpawnFileActions {
public:
    SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnFileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class XdgOpener final : public Opener {
public:
    explicit XdgOpener(std::string program) : program_(std::move(program)) {}

    std::expected<void, std::string> open(std::string_view target) override {
        SpawnFileActions actions;
        if (!actions.ok()) return std::unexpected(detail::errno_text(ENOMEM));
        // The handler (and the browser it may leave running) must not write
        // into our streams, which may carry a reply (orvalis-cmd), nor keep a
        // caller's pipe open; its failures are not reported anyway.
        ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        std::string arg(target);
        std::vector<char*> argv{program_.data(), arg.data(), nullptr};
        pid_t pid = -1;
        int rc = ::posix_spawnp(&pid, program_.c_str(), actions.get(), nullptr, argv.data(), environ);
        if (rc != 0) return std::unexpected(detail::errno_text(rc));
        // Nothing waits for the handler; a detached reaper collects its exit
        // status so that it never stays behind as a zombie.
        try {
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the handler stays a zombie until we exit,
            // which is no reason to fail an open that has happened.
        }
        return {};
    }

private:
    std::string program_;
};

}  // namespace

std::unique_ptr<Opener> make_system_opener(std::string program) {
    return std::make_unique<XdgOpener>(std::move(program));
}

}  // namespace orvalis::platform
