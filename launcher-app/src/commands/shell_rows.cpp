#include "commands/rows.hpp"
#include "game/games.hpp"
#include "platform/executable.hpp"
#include "state/running_list.hpp"
#include "update/install.hpp"
#include "version/version.hpp"

namespace orvalis::app {
namespace {

// Tests may build a context without a shell: it then behaves as one without windows.
std::shared_ptr<Shell> shell_of(const CommandContext& ctx) {
    return ctx.shell ? ctx.shell : std::make_shared<HeadlessShell>();
}

CommandResult boot_finish(Shell& shell) {
    if (auto main = shell.window(kMainWindow)) {
        (void)main->center();
        if (auto shown = main->show(); !shown) return error_reply(shown.error());
        (void)main->focus();
    }
    if (auto boot = shell.window(kBootWindow)) (void)boot->close();
    return json::Value();
}

// Focuses the updater window when it is open (nothing else: not shown, not
// restored), else creates it; a failed creation is the call's error.
CommandResult open_updater(Shell& shell) {
    if (auto existing = shell.window(kUpdaterWindow)) {
        (void)existing->focus();
        return json::Value();
    }
    if (auto created = shell.create_window(kUpdaterWindow); !created) return error_reply(created.error());
    return json::Value();
}

json::Value smoke_ping(const Shell& shell, const std::string& payload) {
    json::Record o;
    o.push_back("echo", json::Value(payload));
    o.push_back("coreVersion", json::Value(core::kLauncherVersion));
    o.push_back(std::string(shell.name()), json::Value(shell.version()));
    return json::Value(std::move(o));
}

}  // namespace

std::vector<Command> shell_commands() {
    return {
        {"app_exit", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([shell = shell_of(ctx)]() -> CommandResult {
                 // Never end while a self-update is half-way through replacing the executable.
                 core::wait_for_update_swap();
                 // Undeliverable: end at once, without a reply.
                 if (!shell->request_exit(0)) shell->exit_now(0);
                 return json::Value();
             });
         }},
        {"app_version", CommandKind::Short,
         [](const CommandContext&, const CommandArgs&) {
             return with_args([]() -> CommandResult { return json::Value(core::kLauncherVersion); });
         }},
        {"boot_finish", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([shell = shell_of(ctx)] { return boot_finish(*shell); });
         }},
        {"restart_app", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([shell = shell_of(ctx)]() -> CommandResult {
                 core::wait_for_update_swap();
                 // The path, not the running image: after a self-update it holds the new build.
                 auto exe = platform::executable_path();
                 shell->restart_from(exe ? std::optional(std::move(*exe)) : std::nullopt);
                 return json::Value();  // only a test's shell comes back
             });
         }},
        {"open_updater", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([shell = shell_of(ctx)] { return open_updater(*shell); });
         }},
        {"smoke_ping", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args([shell = shell_of(ctx)](
                                  const std::string& payload) -> CommandResult { return smoke_ping(*shell, payload); },
                              a.text("payload"));
         }},
        // What a reloaded page needs to show the games that still run:
        // [{"clientId":ID,"startedAt":UNIX_MS or null}], by client id.
        {"list_running_games", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([state = ctx.state]() -> CommandResult {
                 json::Array list;
                 for (const RunningGame& game : list_running_games(*state)) {
                     json::Map row;
                     row.set("clientId", game.client_id);
                     if (game.started_at_ms) {
                         row.set("startedAt", *game.started_at_ms);
                     } else {
                         row.set("startedAt", json::Value());
                     }
                     list.push_back(std::move(row));
                 }
                 return json::Value(std::move(list));
             });
         }},
        {"kill_game", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args([state = ctx.state](const std::string& id) { return reply(kill_game(*state, id)); },
                              a.text("clientId"));
         }},
    };
}

}  // namespace orvalis::app
