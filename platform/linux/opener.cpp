#include "platform/opener.hpp"

#include "platform/spawn.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace orvalis::platform {
namespace {

class XdgOpener final : public Opener {
public:
    explicit XdgOpener(std::string program) : program_(std::move(program)) {}

    std::expected<void, std::string> open(std::string_view target) override {
        // The handler (and the browser it may leave running) must not write
        // into our streams, which may carry a reply (orvalis-cmd), nor keep a
        // caller's pipe open; its failures are not reported anyway.
        ChildSpec handler;
        handler.program = program_;
        handler.args = {std::string(target)};
        handler.search_path = true;
        handler.stdin_stream = ChildStream::null();
        handler.stdout_stream = ChildStream::null();
        handler.stderr_stream = ChildStream::null();
        auto pid = spawn_child(handler);
        if (!pid) return std::unexpected(pid.error());
        // Nothing waits for the handler; a detached reaper collects its exit
        // status so that it never stays behind as a zombie.
        try {
            std::thread([pid = *pid] {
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
