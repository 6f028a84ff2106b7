// orvalis-cmd [--events FILE] MODE
//
// Builds the application state from the environment (TARVEX_DATA_DIR,
// TARVEX_BASE_URL) with a shell that has no windows, and serves the
// launcher's command table. Events go to FILE as JSON lines
// {"event":NAME,"payload":VALUE}. Modes:
//
//   COMMAND [JSON]   runs one command and prints the reply as compact JSON on
//                    stdout (exit 0) or the error text on stderr (exit 1)
//   --serve          many commands, one JSON line each on stdin (serve.hpp)
//   --deep-link PAYLOAD
//                    hands PAYLOAD to the deep-link listener, as the shell's
//                    deep-link event would
//   --second-start ARG...
//                    hands this program's path and the ARGs to the deep-link
//                    handling, as a second start of the program would
//   webview2-setup SCRIPT
//                    the web-runtime provisioning with a scripted environment
//                    (windows_setup/scripted_environment.hpp): one compact JSON
//                    line per question it asks, then {"result":B}; exit 0
//
// The deep-link modes stand for a launcher whose page has a browser sign-in
// open (the launcher redeems links only then): they open the state's sign-in
// gate for ten minutes first. They wait at most 60 s for the sign-in threads
// they started, print nothing and exit 0. `--help` (or `-h`) prints the usage,
// the modes and the names of the commands on stdout and exits 0.
//
// A reader that goes away loses the rest of the output, and the exit status
// stays the run's own. A malformed command line prints the usage and exits 2.
// Mode words are never command names (those are lower_snake words): to add a
// mode, add a row to kModes.

#include "auth/deep_link.hpp"
#include "commands/table.hpp"
#include "event_file.hpp"
#include "fetcher/fetcher.hpp"
#include "headless.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/executable.hpp"
#include "serve.hpp"
#include "update/install.hpp"
#include "windows_setup/ensure.hpp"
#include "windows_setup/scripted_environment.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace orvalis;

constexpr int kUsageExit = 2;

// What every mode gets: the event sink (null without --events) and the
// words after the mode word.
struct Invocation {
    std::shared_ptr<app::EventSink> events;
    std::span<char* const> words;
    std::string_view program;  // this program's path as it was started
};

struct Mode {
    std::string_view word;
    std::string_view usage;  // the mode's part of the usage line
    std::string_view help;   // what the mode does, for --help
    int (*run)(const Invocation&);
};

int run_serve(const Invocation& inv);
int run_deep_link(const Invocation& inv);
int run_second_start(const Invocation& inv);
int run_webview2_setup(const Invocation& inv);

constexpr Mode kModes[] = {
    {"--serve", "--serve", "many commands, one JSON line each on stdin, one reply line each on stdout", run_serve},
    {"--deep-link", "--deep-link PAYLOAD", "hands PAYLOAD to the deep-link listener", run_deep_link},
    {"--second-start", "--second-start ARG...", "hands the ARGs to the deep-link handling, as a second start would",
     run_second_start},
    {"webview2-setup", "webview2-setup SCRIPT", "the web-runtime provisioning with a scripted environment",
     run_webview2_setup},
};

constexpr std::string_view kCommandUsage = "COMMAND [JSON]";
constexpr std::string_view kCommandHelp =
    "runs one command: its reply as compact JSON on stdout (exit 0), or its error on stderr (exit 1)";

constexpr auto kSignInWait = std::chrono::seconds(60);

// Every line this tool prints. A reader that went away (`| head -c 100`)
// loses the rest quietly: the tool ends with the status it had anyway.
void put(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

std::string usage_line() {
    std::string modes(kCommandUsage);
    for (const Mode& m : kModes) modes += fmt::format(" | {}", m.usage);
    return fmt::format("usage: orvalis-cmd [--events FILE] ({})\n", modes);
}

int usage() {
    put(stderr, usage_line());
    return kUsageExit;
}

bool is_help(std::string_view word) { return word == "--help" || word == "-h"; }

// The usage, every mode and the names of the command table.
int help() {
    std::string text = usage_line();
    text += "       orvalis-cmd --help | -h\n\n";
    text +=
        "The launcher's command table without windows, in the state that TARVEX_DATA_DIR and\n"
        "TARVEX_BASE_URL give. With --events FILE, events go to FILE as JSON lines\n"
        "{\"event\":NAME,\"payload\":VALUE}.\n\nModes:\n";
    constexpr int kColumn = 23;
    text += fmt::format("  {:<{}}{}\n", kCommandUsage, kColumn, kCommandHelp);
    for (const Mode& m : kModes) text += fmt::format("  {:<{}}{}\n", m.usage, kColumn, m.help);
    const auto& rows = app::command_table().rows();
    text += fmt::format("\nCommands ({}):\n", rows.size());
    for (const auto& row : rows) text += fmt::format("  {}\n", row.name);
    put(stdout, text);
    return 0;
}

std::expected<tools::Headless, int> start(const Invocation& inv) {
    auto headless = tools::start_headless(inv.events);
    if (!headless) {
        put(stderr, fmt::format("{}\n", headless.error()));
        return std::unexpected(1);
    }
    return std::move(*headless);
}

// The commands arrive on standard input, which games started by the launcher
// inherit: they read from a private copy instead, and standard input becomes
// /dev/null, so a game can neither take nor see a command line.
std::FILE* private_stdin() {
    int copy = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return stdin;
    std::FILE* in = ::fdopen(copy, "r");
    if (in == nullptr) {
        ::close(copy);
        return stdin;
    }
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    return in;
}

int run_serve(const Invocation& inv) {
    if (!inv.words.empty()) return usage();
    auto headless = start(inv);
    if (!headless) return headless.error();
    return tools::serve(*headless, private_stdin(), stdout);
}

// Waits for the sign-in threads, bounded. One still running after that must
// not meet the static destructors of a normal exit: the process ends at once.
int end_after_sign_ins() {
    if (!app::wait_for_sign_in_threads(kSignInWait)) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

// What auth_start leaves open, without the request and the browser.
void open_sign_in(app::AppState& state) {
    state.sign_in_gate.opened(state.clocks.monotonic_now() + std::chrono::minutes(10));
}

int run_deep_link(const Invocation& inv) {
    if (inv.words.size() != 1) return usage();
    auto headless = start(inv);
    if (!headless) return headless.error();
    open_sign_in(*headless->state);
    app::deep_link_listener(headless->state, *headless->shell, inv.words[0]);
    return end_after_sign_ins();
}

int run_second_start(const Invocation& inv) {
    auto headless = start(inv);
    if (!headless) return headless.error();
    std::vector<std::string> argv;
    argv.reserve(inv.words.size() + 1);
    argv.emplace_back(inv.program);
    argv.insert(argv.end(), inv.words.begin(), inv.words.end());
    open_sign_in(*headless->state);
    app::handle_deep_links(headless->state, *headless->shell, argv);
    return end_after_sign_ins();
}

void print_line(const json::Value& v) { put(stdout, json::write_compact(v) + "\n"); }

int run_webview2_setup(const Invocation& inv) {
    if (inv.words.size() != 1) return usage();
    auto script = app::parse_webview2_script(inv.words[0]);
    if (!script) {
        put(stderr, fmt::format("webview2-setup script: {}\n", core::error_text(script.error())));
        return kUsageExit;
    }
    auto headless = start(inv);
    if (!headless) return headless.error();
    app::ScriptedWebview2Environment env(std::move(*script), print_line);
    const bool result = app::ensure_webview2(*headless->state, env);
    print_line(json::Map{{"result", result}});
    return 0;
}

// COMMAND [JSON]: the words start with the command name.
int run_command(const Invocation& inv) {
    if (inv.words.empty() || inv.words.size() > 2) return usage();
    std::string_view name = inv.words[0];
    json::Value args = json::Map{};
    if (inv.words.size() == 2) {
        auto parsed = json::parse(inv.words[1]);
        if (!parsed) {
            put(stderr, fmt::format("JSON arguments: {}\n", parsed.error().text()));
            return kUsageExit;
        }
        args = std::move(*parsed);
    }
    auto headless = start(inv);
    if (!headless) return headless.error();

    std::promise<app::CommandResult> reply;
    auto replied = reply.get_future();
    headless->dispatcher->invoke(name, std::move(args),
                                 [&reply](app::CommandResult r) { reply.set_value(std::move(r)); });
    app::CommandResult result = replied.get();
    if (!result) {
        put(stderr, result.error() + "\n");
        return 1;
    }
    put(stdout, json::write_compact(*result) + "\n");
    if (auto code = headless->shell->requested_exit()) return *code;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A write to a closed pipe fails instead of ending the process, whether
    // or not the command has made an HTTP client (which ignores SIGPIPE too).
    std::signal(SIGPIPE, SIG_IGN);
    // Kept for the run before anything can rename the running file.
    // What an earlier self-update left next to the kept path goes first, as at the program's start.
    if (auto exe = platform::executable_path()) core::remove_update_leftovers(*exe);
    // Tests meet the download limits (300 s for a document, a minute for a
    // slow file) in a fraction of the time.
    if (const char* scale = std::getenv("ORVALIS_CMD_LIMIT_SCALE")) app::Fetcher::set_limit_scale(std::atof(scale));
    std::span<char* const> words(argv + 1, argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    Invocation inv;
    if (argc > 0) inv.program = argv[0];
    if (!words.empty() && std::string_view(words[0]) == "--events") {
        if (words.size() < 2) return usage();
        std::FILE* f = std::fopen(words[1], "ae");
        if (f == nullptr) {
            put(stderr, fmt::format("{}: {} (os error {})\n", words[1], std::strerror(errno), errno));
            return kUsageExit;
        }
        inv.events = std::make_shared<tools::EventFile>(f);
        words = words.subspan(2);
    }
    if (words.empty()) return usage();
    if (is_help(words[0])) return words.size() == 1 ? help() : usage();
    for (const Mode& m : kModes) {
        if (words[0] == m.word) {
            inv.words = words.subspan(1);
            return m.run(inv);
        }
    }
    inv.words = words;
    return run_command(inv);
}
