/*
 * Supplies the commands that check for a launcher update, apply it and report how far it has come.
 * Check and apply both pass the state, the current platform and the path of the running executable
 * to the self-update code. The progress query takes no state and reads what apply_progress
 * returns.
 */
#include "commands/rows.hpp"
#include "platform/executable.hpp"
#include "selfupdate/apply_progress.hpp"
#include "selfupdate/update_apply.hpp"
#include "selfupdate/update_check.hpp"

namespace orvalis::app {

namespace {

// The system's reason for a missing path crosses into the library as a Message.
ExePath running_executable() {
    auto exe = platform::executable_path();
    if (!exe) return core::failure(std::move(exe.error()));
    return std::move(*exe);
}

}  // namespace

std::vector<Command> update_commands() {
    return {
        {"check_launcher_update", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([state = ctx.state]() -> CommandResult {
                 // The path is looked up when the handler runs. A failed lookup isn't returned
                 // here but travels inside ExePath, so the check itself decides what a missing
                 // path means.
                 return reply(check_launcher_update_body(*state, core::current_platform(), running_executable()));
             });
         }},
        {"apply_launcher_update", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([state = ctx.state]() -> CommandResult {
                 // As with the check, a missing path goes in as a value; only a failure of the
                 // apply becomes an error reply.
                 auto applied = apply_launcher_update_body(*state, core::current_platform(), running_executable());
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
