/*
 * Builds the binary path, arguments and folders for starting a native client, and prepares its
 * user folder on disk. hytale_plan first runs the checks that need no account request, then asks
 * for game tokens if an argument uses them, then fills the placeholders from one variable map. The
 * user folder is made and the servers and mods are put there only after every argument has
 * resolved, so a plan that fails earlier leaves those untouched.
 */
#include "hytale/hytale_plan.hpp"

#include "features/options.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
#include "hytale/mods.hpp"
#include "launch/jvm_args.hpp"
#include "minecraft/minecraft_plan.hpp"
#include "runtime/platform.hpp"
#include "runtime/runtime.hpp"
#include "serverlist/serverlist.hpp"

#include <algorithm>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;

// Finds the placeholder anywhere inside an argument, so "--token=${session_token}" counts as well
// as a bare one. One match is enough to cause the request.
bool wants_game_session(const core::NativeLaunch& launch) {
    return std::any_of(launch.args.begin(), launch.args.end(), [](const std::string& arg) {
        return arg.find("${identity_token}") != std::string::npos || arg.find("${session_token}") != std::string::npos;
    });
}

// Only the verdict is used here. hytale_plan later joins both values to folder texts as plain
// strings, so this check has to come before that, and it also spares a token request for a launch
// block that cannot be used.
std::expected<void, core::CoreError> check_launch_paths(const core::NativeLaunch& launch) {
    if (auto rel = core::checked_relative_path(launch.binary); !rel) return std::unexpected(rel.error());
    if (launch.user_dir)
        if (auto rel = core::checked_relative_path(*launch.user_dir); !rel) return std::unexpected(rel.error());
    return {};
}

}  // namespace

// For example, "/d/c/game/" gives "/d/c", "/game" gives an empty text, and "game/" comes back
// unchanged because no separator is left after trimming.
std::string instance_folder_text(std::string_view game_dir) {
    const std::string_view trimmed = core::trim_trailing_slashes(game_dir);
    const std::size_t cut = trimmed.find_last_of("/\\");
    if (cut == std::string_view::npos) return std::string(game_dir);
    return std::string(trimmed.substr(0, cut));
}

std::expected<core::NativePlan, core::CoreError> hytale_plan(const AppState& state, const core::ClientIndex& index,
                                                             std::string_view client_id, const Session& session,
                                                             const core::HttpLimits& session_limits,
                                                             const SessionRenewal& renew) {
    auto runtime_dir = runtime_folder(state, index);
    if (!runtime_dir) return std::unexpected(std::move(runtime_dir.error()));
    const core::Platform platform = runtime_platform_of(*runtime_dir);
    // A link at the game folder or on the way to it is refused before
    // anything is read there.
    auto game_folder = game_root(state, client_id, core::FolderOpen::Create);
    if (!game_folder) return std::unexpected(std::move(game_folder.error()));
    auto data = state.data();
    if (!data) return std::unexpected(std::move(data.error()));
    // The resolved features are not used in the plan; the call is made so that a selection that
    // cannot be resolved stops the launch.
    if (auto enabled = enabled_features(**data, client_id, index); !enabled)
        return std::unexpected(std::move(enabled.error()));
    auto java = installed_java(*runtime_dir, platform.os);
    if (!java) return std::unexpected(std::move(java.error()));
    core::LaunchVars vars = placeholder_vars(session);

    const auto& launch = index.profile.launch;
    if (launch) {
        if (auto checked = check_launch_paths(*launch); !checked) return std::unexpected(std::move(checked.error()));
        if (wants_game_session(*launch)) {
            // Must start as false, since a request that gets no status leaves it unwritten and
            // must not lead to a renewal.
            bool refused = false;
            auto game = request_game_session(state, session, session_limits, &refused);
            if (!game && refused && renew) {
                // The service refused the account's token: renewed once and
                // asked once more; a refused renewal has ended the session.
                auto renewed = renew(session);
                if (!renewed) return core::failure(std::string(kSignInToPlay));
                // No refusal flag is passed this time, so a second 401 is returned as an error and
                // the renewal cannot repeat.
                game = request_game_session(state, *renewed, session_limits);
                // The map is rebuilt from the renewed session before the game's values are added;
                // rebuilding it later would discard them.
                if (game) vars = placeholder_vars(*renewed);
            }
            if (!game) return std::unexpected(std::move(game.error()));
            vars.insert_or_assign("identity_token", std::move(game->identity_token));
            vars.insert_or_assign("session_token", std::move(game->session_token));
            // An empty name or uuid means the service sent none, and whatever placeholder_vars
            // supplied is kept.
            if (!game->name.empty()) vars.insert_or_assign("auth_player_name", std::move(game->name));
            if (!game->uuid.empty()) vars.insert_or_assign("auth_uuid", std::move(game->uuid));
        }
    }

    const std::string java_exe = core::path_to_slash(*java);
    const std::string data_text = core::path_to_slash(state.data_dir);
    const std::string game_text = core::path_to_slash(game_folder->path());
    // Reported only now, so a runtime, feature or Java failure is told first. Everything below may
    // dereference launch.
    if (!launch) return core::failure(core::LaunchError{core::LaunchError::NoNativeLaunch{}}.text());

    // With a game folder "/d/c/game" and no userDir this gives "/d/c/userdata", beside the game
    // folder and not inside it.
    std::string user_text(core::trim_trailing_slashes(instance_folder_text(game_text)));
    user_text += '/';
    user_text += launch->user_dir ? *launch->user_dir : std::string("userdata");

    // Set after the session's values so that these paths win over an entry of the same name.
    vars.insert_or_assign("game_dir", game_text);
    vars.insert_or_assign("user_dir", user_text);
    vars.insert_or_assign("java_exe", java_exe);
    vars.insert_or_assign("data_dir", data_text);

    core::NativePlan plan;
    plan.args.reserve(launch->args.size());
    for (const std::string& arg : launch->args) {
        auto text = core::substitute_placeholders(arg, vars);
        if (!text) return std::unexpected(std::move(text.error()));
        plan.args.push_back(std::move(*text));
    }
    plan.binary = std::string(core::trim_trailing_slashes(game_text)) + "/" + launch->binary;
    plan.work_dir = game_text;
    plan.user_dir = user_text;

    // The user folder below the instance: a link where one of its folders
    // goes is removed as the link and a real folder takes its place, so
    // nothing is written or deleted through it.
    auto instance = instance_root(state, client_id, core::FolderOpen::Create);
    if (!instance) return std::unexpected(std::move(instance.error()));
    // Uses the same "userdata" default as user_text above; the two must agree, or the arguments
    // would name a different folder from the one prepared here.
    auto user_rel = core::checked_relative_path(launch->user_dir ? *launch->user_dir : std::string("userdata"));
    if (!user_rel) return std::unexpected(user_rel.error());
    auto user = instance->real_folder(*user_rel);
    if (!user) return std::unexpected(user.error());
    if (!index.profile.servers.empty()) core::update_server_list(*user, index.profile.servers, state.wall_now());
    static const core::RelPath kGameMods = core::join(core::game_folder_in_instance(), core::fixed_path("mods"));
    // The source is reached from the instance root, so a link at the game folder or at mods counts
    // as no source. Files in Mods without a counterpart in the source are deleted, which empties
    // its top level of regular files when the source is absent.
    mirror_mods(*instance, kGameMods, *user, "Mods");
    return plan;
}

}  // namespace orvalis::app
