/*
 * Finds a call's row in the command table and runs it through run_here, either directly on the
 * calling thread or inside a pool task. Both routes share that function, so argument errors,
 * results and exceptions all reach the responder as one CommandResult.
 */
#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

namespace orvalis::app {
namespace {

std::string aborted(std::string_view name, std::string_view what) {
    return fmt::format(fmt::runtime(kCommandAborted), name, what);
}

// Reads the arguments and runs the work on this thread; an exception from
// either becomes the rejection text.
CommandResult run_here(const Command& cmd, const CommandContext& ctx, const CallArgs& args) noexcept {
    try {
        // CommandArgs only points into args, while the work built by with_args owns the values it
        // read.
        auto work = cmd.prepare(ctx, CommandArgs(cmd.name, args));
        if (!work) return std::unexpected(std::move(work.error()));
        return (*work)();
    } catch (const std::exception& e) {
        return std::unexpected(aborted(cmd.name, e.what()));
    } catch (...) {
        return std::unexpected(aborted(cmd.name, "unknown exception"));
    }
}

}  // namespace

Dispatcher::Dispatcher(const CommandTable& table, CommandContext ctx, std::shared_ptr<BlockingPool> pool)
    : table_(table), ctx_(std::move(ctx)), pool_(std::move(pool)) {}

bool Dispatcher::dispatch(std::string_view name, CallArgs&& args, Responder&& respond) const {
    const Command* cmd = table_.find(name);
    if (cmd == nullptr) return false;
    if (cmd->kind == CommandKind::Short) {
        respond(run_here(*cmd, ctx_, args));
        return true;
    }
    // The task takes its own copy of the context and owns args and respond, so from the
    // dispatcher's side it relies only on the table row behind cmd.
    pool_->spawn([cmd, ctx = ctx_, args = std::move(args), respond = std::move(respond)]() mutable {
        respond(run_here(*cmd, ctx, args));
    });
    return true;
}

void Dispatcher::invoke(std::string_view name, CallArgs args, Responder respond) const {
    // std::move is only a cast here: dispatch returns false before moving anything, so respond can
    // still be called.
    if (!dispatch(name, std::move(args), std::move(respond))) respond(std::unexpected(command_not_found(name)));
}

}  // namespace orvalis::app
