// orvalis-cmd [--events FILE] COMMAND [JSON]
//
// Builds the application state from the environment (TARVEX_DATA_DIR,
// TARVEX_BASE_URL), runs one command through the launcher's command table,
// and prints the reply as compact JSON on stdout (exit 0) or the error text
// on stderr (exit 1). Events go to FILE as JSON lines.

#include "commands/startup.hpp"
#include "commands/table.hpp"
#include "event_file.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/executable.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr int kUsageExit = 2;

int usage() {
    fmt::print(stderr, "usage: orvalis-cmd [--events FILE] COMMAND [JSON]\n");
    return kUsageExit;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvalis;
    // Kept for the run before anything can rename the running file.
    (void)platform::executable_path();
    int i = 1;
    std::shared_ptr<app::EventSink> events;
    if (i < argc && std::string_view(argv[i]) == "--events") {
        if (i + 1 >= argc) return usage();
        std::FILE* f = std::fopen(argv[i + 1], "ae");
        if (f == nullptr) {
            fmt::print(stderr, "{}: {} (os error {})\n", argv[i + 1], std::strerror(errno), errno);
            return kUsageExit;
        }
        events = std::make_shared<tools::EventFile>(f);
        i += 2;
    }
    if (i >= argc || argc - i > 2) return usage();
    std::string_view name = argv[i];
    json::Value args = json::Object{};
    if (i + 1 < argc) {
        auto parsed = json::parse(argv[i + 1]);
        if (!parsed) {
            fmt::print(stderr, "JSON arguments: {}\n", parsed.error().text());
            return kUsageExit;
        }
        args = std::move(*parsed);
    }

    auto state = app::build_app_state(app::system_startup_inputs(events));
    if (!state) {
        fmt::print(stderr, "{}\n", app::startup_failure_text(state.error()));
        return 1;
    }

    auto result = app::invoke(app::command_table(), app::CommandContext{*state}, name, args);
    if (!result) {
        fmt::print(stderr, "{}\n", result.error());
        return 1;
    }
    fmt::print("{}\n", json::write_compact(*result));
    return 0;
}
