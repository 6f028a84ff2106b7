#include "game/game_start.hpp"

#include "crypto/random.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
#include "game/game_process.hpp"
#include "game/game_tree.hpp"
#include "platform/process.hpp"
#include "text/hex.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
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
    return {.program = fs::path(std::string(program)),
            .args = std::move(args),
            .working_dir = fs::path(std::string(dir)),
            .environment = std::move(env),
            .inherited_fds = {}};
}

// The mark of one launch: the client's, and a part of its own, so that a
// relaunch's processes never count as the earlier game's.
std::string new_tree_mark(const AppState& state, std::string_view client_id) {
    std::array<std::uint8_t, 8> nonce{};
    if (!core::random_bytes(nonce)) nonce = {};
    return game_mark(state, client_id) + "#" + core::hex_encode(nonce);
}

// The environment with the game's mark in place of any the launcher had.
std::vector<std::string> marked(std::vector<std::string> env, std::string_view mark) {
    std::erase_if(env, [](const std::string& entry) { return names_variable(entry, kGameMarkVariable); });
    env.push_back(std::string(kGameMarkVariable) + "=" + std::string(mark));
    return env;
}

// A sealed file in memory holding `text`, read from its start.
std::expected<platform::UniqueFd, core::CoreError> args_in_memory(std::string_view text) {
    platform::UniqueFd fd(::memfd_create("launch-args", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return std::unexpected(core::CoreError(core::OsError::from_errno(errno)));
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(core::CoreError(core::OsError::from_errno(errno)));
        done += static_cast<std::size_t>(n);
    }
    (void)::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return std::unexpected(core::CoreError(core::OsError::from_errno(errno)));
    return fd;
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
    // The client's game folder, reached through the data folder (made when
    // missing, a link at it refused). An argument file that a run before this
    // one left there (killed, or of a version that wrote one) carries a token
    // nobody needs any more.
    auto game = game_root(*state, slot.client_id(), core::FolderOpen::Create);
    if (!game) return std::unexpected(std::move(game.error()));
    static const core::RelPath kLeftArgs = core::fixed_path(kLaunchArgsName);
    (void)game->remove_file(kLeftArgs);
    std::vector<std::string> args = jvm_command_args(plan);
    platform::UniqueFd args_fd;
    if (plan.java_major <= 8) {
        args = without_classpath_option(args);
    } else {
        auto text = launch_args_text(args);
        if (!text) return std::unexpected(text.error());
        // The arguments carry the session's token: they never touch the disk.
        // The JVM reads them from a file in memory it inherits as descriptor 3,
        // which only it (and what it starts) holds.
        auto memory = args_in_memory(*text);
        if (!memory) return std::unexpected(memory.error());
        args_fd = std::move(*memory);
        args = {std::string("@") + std::string(kLaunchArgsDescriptor)};
    }
    std::string mark = new_tree_mark(*state, slot.client_id());
    auto spec = process_spec(plan.java_bin, std::move(args), plan.game_dir,
                             marked(jvm_environment(platform::environment_entries(), plan), mark));
    if (args_fd) spec.inherited_fds.push_back(args_fd.get());
    if (slot.folder_lock() >= 0) spec.inherited_fds.push_back(slot.folder_lock());
    auto started = platform::start_process(spec);
    args_fd.reset();
    if (!started) return core::failure(fmt::format(kJavaStartFailed, started.error()));
    return track_game(std::move(state), std::move(slot), std::move(*started), std::move(mark));
}

std::expected<void, core::CoreError> spawn_native(std::shared_ptr<AppState> state, GameSlot slot,
                                                  const core::NativePlan& plan) {
    // The game folder through the data folder (made when missing, a link at
    // it refused); the plan made the user folder below the instance.
    auto game = game_root(*state, slot.client_id(), core::FolderOpen::Create);
    if (!game) return std::unexpected(std::move(game.error()));
    std::string mark = new_tree_mark(*state, slot.client_id());
    auto spec = process_spec(plan.binary, plan.args, plan.work_dir, marked(platform::environment_entries(), mark));
    if (slot.folder_lock() >= 0) spec.inherited_fds.push_back(slot.folder_lock());
    auto started = platform::start_process(spec);
    if (!started) return core::failure(fmt::format(kNativeStartFailed, plan.binary, started.error()));
    return track_game(std::move(state), std::move(slot), std::move(*started), std::move(mark));
}

}  // namespace orvalis::app
