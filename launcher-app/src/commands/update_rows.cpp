#include "commands/rows.hpp"
#include "platform/executable.hpp"
#include "selfupdate/apply_progress.hpp"
#include "selfupdate/update_apply.hpp"
#include "selfupdate/update_check.hpp"

namespace orvalis::app {

std::vector<Command> update_commands() {
    return {
        {"check_launcher_update", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([state = ctx.state]() -> CommandResult {
                 return reply(
                     check_launcher_update_body(*state, core::current_platform(), platform::executable_path()));
             });
         }},
        {"apply_launcher_update", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([state = ctx.state]() -> CommandResult {
                 auto applied =
                     apply_launcher_update_body(*state, core::current_platform(), platform::executable_path());
                 if (!applied) return error_reply(applied.error());
                 return json::Value(std::move(*applied));
             });
         }},
        // Where this run's update stands, for an updater page loaded again.
        {"get_update_apply", CommandKind::Short,
         [](const CommandContext&, const CommandArgs&) {
             return with_args([]() -> CommandResult { return apply_progress(); });
         }},
    };
}

}  // namespace orvalis::app
