/*
 * Runs the checks that need no file changes of the plan's own first, then has minecraft_plan build
 * the plan and returns it as masked JSON.
 */
#include "minecraft/prepare_launch.hpp"

#include "auth/session.hpp"
#include "minecraft/minecraft_plan.hpp"
#include "pipeline/client_index.hpp"
#include "settings/memory.hpp"
#include "state/client_id.hpp"

namespace orvalis::app {

std::expected<json::Value, core::CoreError> prepare_launch_body(AppState& state, std::string_view client_id,
                                                                std::optional<std::uint32_t> memory_mb) {
    if (!is_valid_client_id(client_id)) return core::failure(invalid_client_id_text(client_id));
    auto index = load_local_manifest(state, client_id);
    if (!index) return std::unexpected(std::move(index.error()));
    const core::MemoryConfig& memory = index->profile.jvm.memory;
    const auto heap = effective_memory_mb(state, client_id, memory.min_mb, memory.max_mb, memory_mb);
    const auto session = session_to_play(state, kSignInToPlay);
    if (!session) return std::unexpected(session.error());
    // This must come before minecraft_plan, which does not look at running games itself and would
    // rebuild the natives folder under one.
    if (is_running(state, client_id)) return core::failure(std::string(kGameAlreadyRunning));
    auto plan = minecraft_plan(state, *index, client_id, heap, *session);
    if (!plan) return std::unexpected(std::move(plan.error()));
    // The token masked here is the one that filled the plan's session variables, so both must come
    // from the same session.
    return plan_json(*plan, session->access_token);
}

}  // namespace orvalis::app
