// build/bin/orvalis: the launcher with its windows.
//
//   orvalis [--automation[=LABEL]] [LINK]
//
// Start-up runs before any window exists: the state, the update leftovers,
// the web-runtime check, the temporary-folder warning, the single-instance
// guard (a later start hands its command line to the running copy and ends
// with 0), the application context on a big stack, the shell, the setup
// hook, then the window loop. Fatal start-up errors go to stderr, exit 101.
//
// --automation lets WebKitWebDriver drive the program: no window opens at
// start, the driver's web view becomes the window LABEL ("main" when absent),
// there is no single-instance guard, and the views stay composited on a
// machine without a GPU too (the driver's screenshots need it).

#include "auth/deep_link.hpp"
#include "commands/startup.hpp"
#include "gtk/dialogs.hpp"
#include "gtk/gtk_shell.hpp"
#include "instance/desktop_entry.hpp"
#include "instance/handover_reader.hpp"
#include "instance/second_instance.hpp"
#include "instance/single_instance.hpp"
#include "instance/temp_folder.hpp"
#include "links/links.hpp"
#include "platform/credential_store.hpp"
#include "platform/executable.hpp"
#include "update/install.hpp"
#include "windows_setup/ensure.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace orvalis;

constexpr int kFatalExit = 101;
constexpr std::string_view kShellFailed = "webview shell failed to start: {}";
constexpr int kBackgroundNice = 19;

[[noreturn]] void fatal(std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(nullptr);
    _exit(kFatalExit);
}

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
    if (pthread_create(&thread, &attr, body, &context) != 0) fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return context;
}

std::string working_folder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

// The setup hook: the URL schemes registered with the desktop, the deep-link
// listener subscribed, then "ready". Nothing in it can fail the start.
void setup_app(const std::shared_ptr<app::AppState>& state, const std::shared_ptr<shell::GtkShell>& gtk,
               const shell::AppContext& context, const std::optional<std::filesystem::path>& exe,
               const platform::EnvLookup& env, std::jthread& registration) {
    // A failure only means that links may not reach the launcher. The desktop's
    // cache tool takes its time: the windows do not wait for it, and neither
    // it nor this thread takes processor time from the first window's start
    // (both start once the boot window is up, and run at the lowest
    // priority; the tool inherits it; its fork and exec beside the web
    // processes' start cost the boot window tens of milliseconds).
    // The entry's icon goes into the user's icon theme beside it.
    if (exe) {
        std::string icon = context.assets != nullptr ? context.assets->get("/logo-icon.png").value_or("") : "";
        gtk->after_first_window([&registration, identifier = context.identifier, schemes = context.schemes, exe = *exe,
                                 env, icon = std::move(icon)] {
            registration = std::jthread([identifier, schemes, exe, env, icon] {
                (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBackgroundNice);
                if (!icon.empty()) (void)shell::install_icon(identifier, icon, env);
                (void)shell::register_url_schemes(identifier, shell::kProductName, exe, schemes, env);
            });
        });
    }
    gtk->listen(shell::kNewUrlEvent, [state, weak = std::weak_ptr<shell::GtkShell>(gtk)](std::string_view payload) {
        if (auto g = weak.lock()) app::deep_link_listener(state, *g, payload);
    });
    gtk->emit(app::kStateEvent, app::StatePayload::ready().to_json());
}

// {"state":"prompting"|"unlocked"|"locked"}: the keyring's unlock prompt opened, or how it ended.
constexpr std::string_view kKeyringEvent = "launcher://keyring";

shell::ShellOptions automation_options(const std::vector<std::string>& args) {
    shell::ShellOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--automation") {
            options.automation = "main";
        } else if (args[i].starts_with("--automation=")) {
            options.automation = args[i].substr(13);
        }
    }
    return options;
}

// The web runtime's check; false: the start ends (with 0).
bool web_runtime_ready(const app::AppState& state, bool display, const platform::EnvLookup& env) {
    app::LinuxWebview2Environment::Asker ask;
    app::LinuxWebview2Environment::ProgressShower progress;
    if (display) {
        ask = shell::ask_yes_no_box;
        progress = shell::show_progress_box;
    }
    app::LinuxWebview2Environment webview(state.opener, ask, progress);
    return app::ensure_webview2(state, webview, env);
}

void warn_when_in_temp_folder(const std::optional<std::filesystem::path>& exe, bool display,
                              const platform::EnvLookup& env) {
    if (!exe || !shell::runs_from(*exe, shell::system_temp_folder(env))) return;
    if (display) {
        shell::show_warning_box(shell::kTempFolderWarning);
    } else {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(shell::kTempFolderWarning.size()),
                     shell::kTempFolderWarning.data());
    }
}

// One copy per user: true when this start handed its command line over to
// the running copy and ends; else `guard` holds the guard when it could be had.
bool handed_over(const std::vector<std::string>& args, const app::AppState& state, const platform::EnvLookup& env,
                 std::optional<shell::InstanceGuard>& guard) {
    const auto socket = shell::instance_socket_path(ORVALIS_APP_IDENTIFIER, env, state.data_dir);
    auto outcome = socket ? shell::acquire_instance(*socket, shell::SecondStart{args, working_folder()})
                          : shell::GuardOutcome(shell::GuardUnavailable{core::error_text(socket.error())});
    if (std::holds_alternative<shell::HandedOver>(outcome)) return true;
    if (auto* g = std::get_if<shell::InstanceGuard>(&outcome)) {
        guard.emplace(std::move(*g));
    } else {
        std::fprintf(stderr, "single instance: %s\n", std::get<shell::GuardUnavailable>(outcome).reason.c_str());
    }
    return false;
}

// A locked keyring's prompt, as the boot view and the main window tell the player.
void forward_keyring_prompts(const std::shared_ptr<LateSink>& events) {
    platform::set_unlock_listener([events](platform::UnlockStage stage) {
        const char* text = stage == platform::UnlockStage::Prompting  ? "prompting"
                           : stage == platform::UnlockStage::Unlocked ? "unlocked"
                                                                      : "locked";
        events->emit(kKeyringEvent, json::Map{{"state", json::Value(text)}});
    });
}

// The shell with its dispatcher started, the events going to it.
std::shared_ptr<shell::GtkShell> start_shell(shell::AppContext& context, shell::ShellOptions options,
                                             const std::shared_ptr<app::AppState>& state,
                                             const std::vector<std::string>& args,
                                             std::optional<shell::InstanceGuard>& guard,
                                             const std::shared_ptr<LateSink>& events) {
    options.data_dir = state->data_dir;
    options.argv = args;
    options.before_exit = core::wait_for_update_swap;
    options.before_restart = [&guard] {
        if (guard) guard->release();
    };
    options.open_url = [state](std::string_view url) { app::open_url(*state, url); };
    auto gtk = std::make_shared<shell::GtkShell>(context, std::move(options));
    events->set(gtk);
    forward_keyring_prompts(events);
    auto pool = std::make_shared<app::BlockingPool>();
    auto dispatcher = std::make_shared<app::Dispatcher>(app::command_table(), app::CommandContext{state, gtk}, pool);
    gtk->start(dispatcher);
    return gtk;
}

// Later starts are read on the loop, each on its own: one that sends
// nothing holds up neither the windows nor the next start.
void read_later_starts(std::optional<shell::HandoverReader>& handovers, shell::InstanceGuard& guard,
                       const std::shared_ptr<app::AppState>& state, const std::shared_ptr<shell::GtkShell>& gtk,
                       shell::DeepLinkPart& links) {
    handovers.emplace(guard, [state, gtk, &links](const shell::SecondStart& start) {
        auto handle = [state, gtk](std::span<const std::string> texts) { app::handle_deep_links(state, *gtk, texts); };
        shell::on_second_instance(*gtk, *gtk, links, handle, start);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: it sets the environment the web processes inherit.
    shell::paint_on_processor_without_gpu();
    // Kept first, before anything can rename the running file.
    const auto exe = platform::executable_path();
    const std::vector<std::string> args(argv, argv + argc);
    shell::ShellOptions options = automation_options(args);
    const platform::EnvLookup env = platform::process_environment();

    // The data directory, the key, the base URL and the state.
    auto events = std::make_shared<LateSink>();
    auto built = app::build_app_state(app::system_startup_inputs(events));
    if (!built) fatal(app::startup_failure_text(built.error()));
    std::shared_ptr<app::AppState> state = std::move(*built);

    // What an earlier self-update left next to the executable.
    if (exe) core::remove_update_leftovers(*exe);

    // Without a display every prompt answers No and the warning goes to stderr.
    const bool display = gtk_init_check(&argc, &argv) != FALSE;
    std::setlocale(LC_NUMERIC, "C");

    if (!web_runtime_ready(*state, display, env)) {
        state.reset();
        return 0;
    }
    const std::optional<std::filesystem::path> exe_path = exe ? std::optional(*exe) : std::nullopt;
    warn_when_in_temp_folder(exe_path, display, env);

    std::optional<shell::InstanceGuard> guard;
    if (!options.automation && handed_over(args, *state, env, guard)) {
        std::fflush(nullptr);
        return 0;
    }

    shell::AppContext context = context_on_big_stack();
    shell::DeepLinkPart links(context.schemes);

    // A fatal end from here on leaves no socket for the next start to trip over.
    if (!display) {
        if (guard) guard->release();
        fatal(fmt::format(fmt::runtime(kShellFailed), "cannot open the display"));
    }
    auto gtk = start_shell(context, std::move(options), state, args, guard, events);

    // The deep-link part's look at this start's own command line: nobody
    // listens yet, so a link given to a first start starts no sign-in.
    if (auto payload = links.accept(args)) gtk->emit(shell::kNewUrlEvent, *payload);

    std::jthread registration;
    setup_app(state, gtk, context, exe_path, env, registration);
    std::optional<shell::HandoverReader> handovers;
    if (guard) read_later_starts(handovers, *guard, state, gtk, links);

    const int code = gtk->run();
    if (guard) guard->release();
    std::fflush(nullptr);
    // Tasks still running must not outlive the windows they answer.
    _exit(code);
}
