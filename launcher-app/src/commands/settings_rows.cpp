/*
 * Binds the launcher settings, per-client memory and pinned-client commands to functions over the
 * shared state. All rows are Short, so their bodies hold the window thread until they return and
 * should stay quick. Arguments reach a body by position, in the order the readers are listed after
 * it.
 */
#include "commands/rows.hpp"
#include "settings/launcher_settings.hpp"

namespace orvalis::app {
namespace {

// Turns an absent number into JSON null, so the caller can tell "no value" from 0.
json::Value optional_number(std::optional<std::uint32_t> v) { return v ? json::Value(*v) : json::Value(); }

}  // namespace

std::vector<Command> launcher_settings_commands() {
    return {
        {"get_launcher_settings", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([state = ctx.state]() -> CommandResult { return get_launcher_settings(*state); });
         }},
        {"set_launcher_settings", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs& a) {
             // The readers must stay in the order of the body's parameters. Four of them yield
             // optional bools, so swapping two would still compile and write one switch's value
             // into another.
             return with_args(
                 [state = ctx.state](std::optional<std::uint32_t> default_mb, std::optional<bool> minimize,
                                     std::optional<bool> auto_update, std::optional<bool> debug,
                                     std::optional<bool> auto_mem) {
                     // An absent key and an explicit null both arrive here as nullopt, so the
                     // update cannot tell them apart: a call with only debugMode set to true
                     // passes true for debug_mode and nullopt for the other four.
                     return reply(update_launcher_settings(*state, {.default_memory_mb = default_mb,
                                                                    .minimize_on_launch = minimize,
                                                                    .auto_update = auto_update,
                                                                    .debug_mode = debug,
                                                                    .auto_memory = auto_mem}));
                 },
                 a.optional_u32("defaultMemoryMb"), a.optional_bool("minimizeOnLaunch"), a.optional_bool("autoUpdate"),
                 a.optional_bool("debugMode"), a.optional_bool("autoMemory"));
         }},
        {"auto_memory", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs& a) {
             // Both bounds are required and have the same type, so only their order ties minMb to
             // min_mb and maxMb to max_mb. They are passed on as given, without a check here that
             // the minimum is below the maximum.
             return with_args(
                 [state = ctx.state](std::uint32_t min_mb, std::uint32_t max_mb) -> CommandResult {
                     return optional_number(auto_memory(*state, min_mb, max_mb));
                 },
                 a.u32("minMb"), a.u32("maxMb"));
         }},
        {"set_settings", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs& a) {
             // memoryMb is required here, unlike in the launch commands: leaving it out or sending
             // null is an argument error, and set_settings is not called.
             return with_args([state = ctx.state](const std::string& id,
                                                  std::uint32_t mb) { return reply(set_settings(*state, id, mb)); },
                              a.text("clientId"), a.u32("memoryMb"));
         }},
        {"get_pinned", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([state = ctx.state] { return reply(get_pinned(*state)); });
         }},
        {"toggle_pinned", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args([state = ctx.state](const std::string& id) { return reply(toggle_pinned(*state, id)); },
                              a.text("clientId"));
         }},
    };
}

}  // namespace orvalis::app
