/*
 * Registers planning a launch and performing one as pool tasks with the same arguments: a required
 * client id and an optional memory size, where an absent or null memoryMb reaches the body as
 * nullopt.
 */
#include "commands/rows.hpp"
#include "minecraft/prepare_launch.hpp"
#include "play/launch_body.hpp"

namespace orvalis::app {

std::vector<Command> launch_plan_commands() {
    return {
        {"prepare_launch", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args(
                 [state = ctx.state](const std::string& id, std::optional<std::uint32_t> mb) -> CommandResult {
                     return reply(prepare_launch_body(*state, id, mb));
                 },
                 a.text("clientId"), a.optional_u32("memoryMb"));
         }},
        {"launch", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args(
                 [state = ctx.state](const std::string& id, std::optional<std::uint32_t> mb) -> CommandResult {
                     // Passes the shared pointer itself, unlike prepare_launch above, which lends
                     // a reference, so launch_body is able to keep the state alive beyond this
                     // call.
                     return reply(launch_body(state, id, mb));
                 },
                 a.text("clientId"), a.optional_u32("memoryMb"));
         }},
    };
}

}  // namespace orvalis::app
