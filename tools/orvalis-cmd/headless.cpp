/*
 * Wires the run time together in dependency order: the state comes first, since its failure
 * returns a text before anything else is made, then the shell and pool that the dispatcher shares
 * with the result.
 */
#include "headless.hpp"

#include "commands/startup.hpp"

namespace orvalis::tools {

std::expected<Headless, std::string> start_headless(std::shared_ptr<app::EventSink> events) {
    auto state = app::build_app_state(app::system_startup_inputs(std::move(events)));
    if (!state) return std::unexpected(app::startup_failure_text(state.error()));
    Headless h;
    h.state = std::move(*state);
    h.shell = std::make_shared<app::HeadlessShell>();
    h.pool = std::make_shared<app::BlockingPool>();
    h.dispatcher =
        std::make_shared<app::Dispatcher>(app::command_table(), app::CommandContext{h.state, h.shell}, h.pool);
    return h;
}

}  // namespace orvalis::tools
