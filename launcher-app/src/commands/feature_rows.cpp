/*
 * Binds the two feature commands to their blocking bodies as pool tasks. Each row reads its named
 * arguments first, then passes the body a callback for the player's permissions instead of a ready
 * set, so the body decides when and how often to ask.
 */
#include "commands/feature_view.hpp"
#include "commands/rows.hpp"
#include "features/permissions.hpp"

namespace orvalis::app {

std::vector<Command> feature_commands() {
    return {
        {"get_features", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args(
                 [state = ctx.state](const std::string& id) -> CommandResult {
                     return reply(get_features_blocking(*state, id, [&] { return user_permissions(*state); }));
                 },
                 a.text("clientId"));
         }},
        {"set_features", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args(
                 [state = ctx.state](const std::string& id,
                                     const std::map<std::string, bool>& changes) -> CommandResult {
                     // The argument reader yields a std::map, so the entries are copied into the
                     // map type that the feature rules take.
                     const core::ChoiceMap choices(changes.begin(), changes.end());
                     return reply(set_features_blocking(*state, id, choices, [&] { return user_permissions(*state); }));
                 },
                 a.text("clientId"), a.bool_object("changes"));
         }},
    };
}

}  // namespace orvalis::app
