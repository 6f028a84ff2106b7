/*
 * Registers the remote configuration and region commands, all run on the blocking pool. The
 * configuration row works out its address while preparing, and its work keeps only that result;
 * the other two capture the shared state and consult it when their work runs.
 */
#include "commands/rows.hpp"
#include "regions/regions.hpp"
#include "regions/remote_config.hpp"

namespace orvalis::app {

std::vector<Command> region_commands() {
    return {
        {"get_config", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs&) {
             // The address follows the base URL as it is when the call arrives.
             return with_args(
                 [url = config_url(*ctx.state)]() -> CommandResult { return reply(get_config_body(url)); });
         }},
        {"list_regions", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([state = ctx.state]() -> CommandResult { return reply(list_regions_body(*state)); });
         }},
        {"select_region", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             // regionId is required, so a call without it is answered with the argument error and
             // select_region_body never runs.
             return with_args(
                 [state = ctx.state](const std::string& id) -> CommandResult {
                     return reply(select_region_body(*state, id));
                 },
                 a.text("regionId"));
         }},
    };
}

}  // namespace orvalis::app
