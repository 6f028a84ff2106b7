/*
 * Takes one launch from its checks to the spawned process: id, minimum version, manifest and
 * session come first, then the profile's game picks a native or a JVM plan. A failed step returns
 * its error at once. The client's slot is a local until it moves into the spawn call, so an error
 * before that drops it and frees the client for another launch.
 */
#include "game/launch_body.hpp"

#include "auth/session.hpp"
#include "game/game_start.hpp"
#include "game/games.hpp"
#include "hytale/hytale_plan.hpp"
#include "minecraft/minecraft_plan.hpp"
#include "pipeline/client_index.hpp"
#include "regions/remote_config.hpp"
#include "settings/memory.hpp"
#include "support/handed_tokens.hpp"

#include <fmt/format.h>

namespace orvalis::app {
std::string launch_summary(const core::NativePlan& plan) {
    // fmt::runtime leaves the check of the format string to run time: a placeholder with no
    // argument here throws fmt::format_error, so kNativeSummary must fit these three.
    return fmt::format(fmt::runtime(kNativeSummary), plan.binary, plan.args.size(), plan.user_dir);
}

std::string launch_summary(const core::JvmPlan& plan, std::optional<std::uint32_t> memory_mb) {
    std::string memory =
        memory_mb ? fmt::format(fmt::runtime(kMemoryMb), *memory_mb) : std::string(kProfileDefaultMemory);
    return fmt::format(fmt::runtime(kJvmSummary), plan.java_bin, memory, plan.jvm_args.size(), plan.classpath.size(),
                       plan.main_class);
}

std::expected<void, core::CoreError> launch_body(std::shared_ptr<AppState> state, std::string_view client_id,
                                                 std::optional<std::uint32_t> memory_mb) {
    if (auto ok = validate_client_id(client_id); !ok) return ok;
    if (auto ok = check_min_version(*state); !ok) return ok;
    auto index = load_local_manifest(*state, client_id);
    if (!index) return std::unexpected(std::move(index.error()));
    const auto& memory = index->profile.jvm.memory;
    auto chosen = effective_memory_mb(*state, client_id, memory.min_mb, memory.max_mb, memory_mb);
    auto session = session_to_play(*state, kSignInToPlay);
    if (!session) return std::unexpected(std::move(session.error()));

    // Called once a plan exists and before the spawn, so the tokens are remembered before the game
    // has them.
    auto launching = [&](const std::string& summary) {
        emit(*state->events, StatePayload::with_detail(client_id, states::kLaunching, summary));
        // Whatever the game is handed may turn up in its logs long after a
        // sign-out: the support archive still finds it by its digest.
        std::vector<std::string> handed = state->tokens_seen->all();
        // Added to a local copy, so this token is remembered whether or not tokens_seen holds it.
        handed.push_back(session->access_token);
        remember_handed_tokens(*state, handed);
    };
    if (index->profile.game == core::Game::Hytale) {
        auto plan = hytale_plan(*state, *index, client_id, *session, game_session_limits(),
                                [&](const Session& used) { return renew_refused(*state, used); });
        if (!plan) return std::unexpected(std::move(plan.error()));
        launching(launch_summary(*plan));
        // Unlike the JVM branch below, the plan was made without the slot; a second launch is
        // refused here at the latest.
        auto slot = reserve_game_slot(*state, client_id);
        if (!slot) return std::unexpected(std::move(slot.error()));
        // The slot keeps out launches of this process, the folder lock those of other runs. The
        // locked descriptor lives in the slot, so the move below hands over both.
        if (auto locked = slot->lock_folder(); !locked) return std::unexpected(std::move(locked.error()));
        return spawn_native(state, std::move(*slot), *plan);
    }
    // Held before the plan: the natives folder is rebuilt for one launch at a
    // time, and never under a game another run of the launcher started.
    auto slot = reserve_game_slot(*state, client_id);
    if (!slot) return std::unexpected(std::move(slot.error()));
    if (auto locked = slot->lock_folder(); !locked) return std::unexpected(std::move(locked.error()));
    auto plan = minecraft_plan(*state, *index, client_id, chosen, *session);
    if (!plan) return std::unexpected(std::move(plan.error()));
    launching(launch_summary(*plan, chosen));
    return spawn_jvm(state, std::move(*slot), *plan);
}

}  // namespace orvalis::app
