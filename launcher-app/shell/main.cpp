// build/bin/orvalis: the launcher with its windows.
//
//   orvalis [--automation[=LABEL]]
//
// --automation lets WebKitWebDriver drive the program: no window opens at
// start; the driver's web view becomes the window LABEL ("main" when absent).

#include "commands/startup.hpp"
#include "gtk/gtk_shell.hpp"
#include "links/links.hpp"
#include "update/install.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

using namespace orvalis;

// Events sent before the shell exists go nowhere.
class LateSink final : public app::EventSink {
public:
    void set(std::shared_ptr<app::EventSink> target) {
        std::lock_guard lock(mutex_);
        target_ = std::move(target);
    }
    void emit(std::string_view event, const json::Value& payload) override {
        std::shared_ptr<app::EventSink> target;
        {
            std::lock_guard lock(mutex_);
            target = target_;
        }
        if (target) target->emit(event, payload);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<app::EventSink> target_;
};

// Builds the application context on a thread with an 8 MiB stack.
shell::AppContext context_on_big_stack() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    shell::AppContext context;
    pthread_t thread;
    auto body = [](void* out) -> void* {
        *static_cast<shell::AppContext*>(out) = shell::build_context();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &context) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return context;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    shell::ShellOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--automation") {
            options.automation = "main";
        } else if (args[i].starts_with("--automation=")) {
            options.automation = args[i].substr(13);
        }
    }

    auto events = std::make_shared<LateSink>();
    auto state = app::build_app_state(app::system_startup_inputs(events));
    if (!state) {
        std::fprintf(stderr, "%s\n", app::startup_failure_text(state.error()).c_str());
        return 1;
    }

    shell::AppContext context = context_on_big_stack();

    gtk_init(&argc, &argv);
    std::setlocale(LC_NUMERIC, "C");

    options.data_dir = (*state)->data_dir;
    options.argv = args;
    // The program never ends while the executable is being swapped.
    options.before_exit = core::wait_for_update_swap;
    options.open_url = [state = *state](std::string_view url) { app::open_url(*state, url); };
    auto gtk = std::make_shared<shell::GtkShell>(std::move(context), std::move(options));
    events->set(gtk);
    auto pool = std::make_shared<app::BlockingPool>();
    auto dispatcher = std::make_shared<app::Dispatcher>(app::command_table(), app::CommandContext{*state, gtk}, pool);
    gtk->start(dispatcher);
    const int code = gtk->run();
    core::wait_for_update_swap();
    std::fflush(nullptr);
    // Tasks still running must not outlive the windows they answer.
    _exit(code);
}
