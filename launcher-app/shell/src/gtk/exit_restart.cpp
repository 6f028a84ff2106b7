// Leaving the program: an exit at the end of the loop or at once, and a
// restart that starts the program again in a clean child.

#include "gtk/shell_impl.hpp"
#include "platform/executable.hpp"
#include "platform/spawn.hpp"

#include <unistd.h>

#include <cstdio>

namespace orvalis::shell {

bool GtkShell::request_exit(int code) {
    impl_->post([impl = impl_.get(), code] { impl->quit(code); });
    return true;
}

void GtkShell::exit_now(int code) {
    impl_->close_events();  // no sender waits on a loop that ends
    if (impl_->options.before_exit) impl_->options.before_exit();
    kill_web_helpers();
    std::fflush(nullptr);
    _exit(code);
}

void GtkShell::restart() {
    // The path read at start: after an update swap the running file has been
    // replaced, and the path names the new build.
    auto self = platform::executable_path();
    restart_from(self ? std::optional<std::filesystem::path>(*self) : std::nullopt);
}

void GtkShell::restart_from(const std::optional<std::filesystem::path>& executable) {
    impl_->close_events();
    if (impl_->options.before_exit) impl_->options.before_exit();
    kill_web_helpers();
    // The new copy must find no running one to hand itself to.
    if (impl_->options.before_restart) impl_->options.before_restart();
    std::fflush(nullptr);
    if (executable) {
        // The copy must not inherit this one's display connection, page
        // processes' sockets or keyring session: only the standard streams.
        const auto& argv = impl_->options.argv;
        platform::ChildSpec copy;
        copy.program = *executable;
        if (!argv.empty()) {
            copy.argv0 = argv.front();
            copy.args.assign(argv.begin() + 1, argv.end());
        }
        (void)platform::spawn_child(copy);  // a failure to start is ignored
    }
    _exit(0);
}

}  // namespace orvalis::shell
