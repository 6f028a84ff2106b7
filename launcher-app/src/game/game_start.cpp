#include "game/game_start.hpp"

#include "fsutil/entries.hpp"
#include "fsutil/fsutil.hpp"
#include "game/game_process.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;

bool names_variable(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

bool is_classpath_option(std::string_view arg) { return arg == "-cp" || arg == "-classpath"; }

platform::ProcessSpec process_spec(std::string_view program, std::vector<std::string> args, std::string_view dir,
                                   std::vector<std::string> env) {
    return {fs::path(std::string(program)), std::move(args), fs::path(std::string(dir)), std::move(env)};
}

}  // namespace

std::string quote_launch_arg(std::string_view arg) {
    std::string out;
    out.reserve(arg.size() + 2);
    out.push_back('"');
    for (char c : arg) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::expected<std::string, core::CoreError> launch_args_text(std::span<const std::string> args) {
    std::string text;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return core::failure(std::string(kUnwritableLaunchArgument));
        if (i > 0) text.push_back('\n');
        text += quote_launch_arg(args[i]);
    }
    return text;
}

std::vector<std::string> jvm_command_args(const core::JvmPlan& plan) {
    std::vector<std::string> args;
    args.reserve(plan.jvm_args.size() + 1 + plan.game_args.size());
    args.insert(args.end(), plan.jvm_args.begin(), plan.jvm_args.end());
    args.push_back(plan.main_class);
    args.insert(args.end(), plan.game_args.begin(), plan.game_args.end());
    return args;
}

std::vector<std::string> without_classpath_option(std::span<const std::string> args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (is_classpath_option(args[i])) {
            ++i;  // and the argument after it, whatever it is
            continue;
        }
        out.push_back(args[i]);
    }
    return out;
}

std::vector<std::string> jvm_environment(std::vector<std::string> env, const core::JvmPlan& plan,
                                         const core::PlatformId& platform) {
    bool old_java = plan.java_major <= 8;
    std::erase_if(env, [&](const std::string& entry) {
        if (old_java && names_variable(entry, "CLASSPATH")) return true;
        return std::ranges::any_of(kJvmOptionVariables,
                                   [&](std::string_view name) { return names_variable(entry, name); });
    });
    if (old_java) {
        std::string classpath = "CLASSPATH=";
        for (std::size_t i = 0; i < plan.classpath.size(); ++i) {
            if (i > 0) classpath += platform.classpath_sep;
            classpath += plan.classpath[i];
        }
        env.push_back(std::move(classpath));
    }
    return env;
}

std::expected<void, core::CoreError> spawn_jvm(std::shared_ptr<AppState> state, GameSlot slot,
                                               const core::JvmPlan& plan) {
    if (auto made = core::create_dirs(fs::path(plan.game_dir)); !made) return std::unexpected(made.error());
    std::vector<std::string> args = jvm_command_args(plan);
    std::optional<fs::path> args_file;
    if (plan.java_major <= 8) {
        args = without_classpath_option(args);
    } else {
        auto text = launch_args_text(args);
        if (!text) return std::unexpected(text.error());
        args_file = fs::path(plan.game_dir) / kLaunchArgsName;
        // The file carries the session's token: only its owner may read it.
        if (auto written = core::write_atomic(*args_file, *text, 0600); !written)
            return std::unexpected(written.error());
        args = {"@" + args_file->string()};
    }
    auto started = platform::start_process(process_spec(plan.java_bin, std::move(args), plan.game_dir,
                                                        jvm_environment(platform::environment_entries(), plan)));
    if (!started) {
        // No game will read the token in it.
        if (args_file) (void)core::remove_file(*args_file);
        return core::failure(fmt::format(kJavaStartFailed, started.error()));
    }
    return track_game(std::move(state), std::move(slot), std::move(*started), std::move(args_file));
}

std::expected<void, core::CoreError> spawn_native(std::shared_ptr<AppState> state, GameSlot slot,
                                                  const core::NativePlan& plan) {
    if (auto made = core::create_dirs(fs::path(plan.work_dir)); !made) return std::unexpected(made.error());
    if (auto made = core::create_dirs(fs::path(plan.user_dir)); !made) return std::unexpected(made.error());
    auto started =
        platform::start_process(process_spec(plan.binary, plan.args, plan.work_dir, platform::environment_entries()));
    if (!started) return core::failure(fmt::format(kNativeStartFailed, plan.binary, started.error()));
    return track_game(std::move(state), std::move(slot), std::move(*started), std::nullopt);
}

}  // namespace orvalis::app
