#pragma once

// The Minecraft command line: class path, JVM arguments, main class and game
// arguments, with "${name}" placeholders filled from the launch variables.
// Pure computation: nothing here reads a file or starts a process.

#include "index/model.hpp"
#include "platform_id/platform_id.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvalis::core {

// The failure of the launch plans; its text is what the player sees.
struct LaunchError {
    struct UnclosedPlaceholder {
        std::string text;
    };
    struct NoVersionBlock {};
    struct NoNativeLaunch {};
    // A JVM option of the index or a feature that would load code from
    // outside the data folder or run a command.
    struct ForeignCode {
        std::string option;
        bool runs_command = false;
    };
    std::variant<UnclosedPlaceholder, NoVersionBlock, NoNativeLaunch, ForeignCode> kind;

    std::string text() const;
    friend bool operator==(const LaunchError& a, const LaunchError& b) { return a.text() == b.text(); }
};

inline constexpr std::string_view kUnclosedPlaceholder = "незакрытый плейсхолдер в аргументе: {}";
inline constexpr std::string_view kNoVersionBlock = "в индексе нет блока версии: сборка не для JVM";
inline constexpr std::string_view kNoNativeLaunch = "в профиле нет блока запуска нативной игры";
inline constexpr std::string_view kForeignPathOption = "параметр JVM указывает за пределы папки данных: {}";
inline constexpr std::string_view kCommandOption = "параметр JVM запускает команду: {}";

// Refuses a JVM option that names an agent, a native library path or an
// error file outside `data_dir` (a relative path counts from `game_dir`;
// both in path_to_slash form; a library path lists its folders joined by
// `list_sep`), or that runs a command (-XX:OnError, -XX:OnOutOfMemoryError):
// code no digest pins, from a place others may write.
std::expected<void, LaunchError> check_jvm_option(std::string_view arg, std::string_view data_dir,
                                                  std::string_view game_dir, std::string_view list_sep = ":");

// Variable name to value, ordered by the bytes of the names.
using LaunchVars = std::map<std::string, std::string, std::less<>>;

// The eight session variables: auth_player_name, auth_uuid,
// auth_access_token, auth_session (the token again), user_type "mojang",
// user_properties "{}", and empty clientid and auth_xuid.
LaunchVars placeholder_vars(std::string_view username, std::string_view uuid, std::string_view access_token);

// The path as UTF-8 text (ill-formed bytes become U+FFFD) with every
// separator of the platform's file system written as '/'. On Windows '\'
// separates and becomes '/'; on Linux it is an ordinary character of a file
// name and stays, so the text still names the same file.
std::string path_to_slash(const std::filesystem::path& path, const PlatformId& platform = current_platform());

// Every "${name}" replaced by the variable's value; inserted values are not
// scanned again. "${" without a later '}' fails with the whole argument, an
// unknown name with the name alone.
std::expected<std::string, LaunchError> substitute_placeholders(std::string_view arg, const LaunchVars& vars);

// Appends each argument whose rules allow the platform, substituted; the
// first failure ends the expansion.
std::expected<void, LaunchError> expand_arguments(std::span<const Argument> args, const PlatformId& platform,
                                                  const LaunchVars& vars, std::vector<std::string>& out);

struct LaunchInputs {
    std::string java_bin;     // path_to_slash form
    std::string data_dir;     // path_to_slash form
    std::string game_dir;     // path_to_slash form
    std::string guard_agent;  // path_to_slash form; empty without a guard
    const ClientIndex& index;
    const std::set<std::string, std::less<>>& enabled_features;
    const PlatformId& platform;
    const LaunchVars& vars;
    std::uint32_t memory_mb = 0;
};

struct JvmPlan {
    std::string java_bin;
    std::vector<std::string> jvm_args;
    std::vector<std::string> classpath;
    std::string main_class;
    std::vector<std::string> game_args;
    std::string game_dir;
    std::optional<std::string> natives_dir;
    std::uint32_t java_major = 0;
    friend bool operator==(const JvmPlan&, const JvmPlan&) = default;
};

// -Xmx: the request clamped to [min, max(min, max)]; -Xms: the smaller of
// that and max(min, 512).
struct HeapSizes {
    std::uint32_t initial_mb;
    std::uint32_t maximum_mb;
};
HeapSizes heap_sizes(std::uint32_t requested_mb, std::uint32_t min_mb, std::uint32_t max_mb);

// The text with every trailing '/' and '\' removed.
std::string_view trim_trailing_slashes(std::string_view text);

std::expected<JvmPlan, LaunchError> build_jvm_args(const LaunchInputs& in);

}  // namespace orvalis::core
