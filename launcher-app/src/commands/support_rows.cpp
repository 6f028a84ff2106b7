/*
 * Supplies the two support commands, one that writes a support bundle and one that opens the
 * support folder. Each row copies the state handle out of its context into a handler and gives
 * with_args that handler together with the arguments it needs.
 */
#include "commands/rows.hpp"
#include "support/support.hpp"

namespace orvalis::app {

std::vector<Command> support_commands() {
    return {
        {"collect_support", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             // Only clientId may be left out; console and stamp are read as required arguments, in
             // the handler's parameter order.
             return with_args(
                 [state = ctx.state](const std::optional<std::string>& client_id,
                                     const std::vector<std::string>& console,
                                     const std::string& stamp) -> CommandResult {
                     auto report = write_support_bundle(*state, client_id, console, stamp);
                     if (!report) return error_reply(report.error());
                     return to_json(*report);
                 },
                 a.optional_text("clientId"), a.text_list("console"), a.text("stamp"));
         }},
        {"open_support_folder", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([state = ctx.state] { return reply(open_support_folder(*state)); });
         }},
    };
}

}  // namespace orvalis::app
