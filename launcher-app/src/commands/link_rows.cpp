/*
 * Registers opening a URL and opening the game folder as commands that run at once on the window
 * thread, each capturing the shared state so that it stays alive while the work runs.
 */
#include "commands/rows.hpp"
#include "links/links.hpp"

namespace orvalis::app {

std::vector<Command> link_commands() {
    return {
        {"open_external", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args([state = ctx.state](const std::string& url) { return reply(open_external(*state, url)); },
                              a.text("url"));
         }},
        {"open_game_dir", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([state = ctx.state] { return reply(open_game_dir(*state)); });
         }},
    };
}

}  // namespace orvalis::app
