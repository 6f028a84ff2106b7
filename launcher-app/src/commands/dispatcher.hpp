#pragma once

// The command dispatcher: the one entry through which the shell hands every
// frontend call to the command table.
//
// A Short row reads its arguments and runs on the calling thread (the window
// thread) and has replied when `dispatch` returns. A Task row is moved into a
// detached task on the blocking pool, where its arguments are read and its
// work runs; `dispatch` returns at once and the reply comes later, from that
// thread. Replies of tasks come in any order. A body that throws is answered
// with kCommandAborted instead of ending the program.
//
//     Dispatcher d(command_table(), CommandContext{state, shell}, pool);
//     if (!d.dispatch(name, std::move(args), std::move(respond)))
//         respond(std::unexpected(command_not_found(name)));  // untouched when unknown

#include "commands/table.hpp"
#include "host/blocking_pool.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace orvalis::app {

// The reply of a body that ended with an exception: the command and what it said.
inline constexpr std::string_view kCommandAborted = "command {} ended abnormally: {}";

// Carries the one reply of a call back to its caller; called exactly once,
// on whichever thread the command finished.
using Responder = std::move_only_function<void(CommandResult)>;

class Dispatcher {
public:
    // `table` must outlive every task the dispatcher starts.
    Dispatcher(const CommandTable& table, CommandContext ctx, std::shared_ptr<BlockingPool> pool);

    // False when `name` is no command: the call is declined and `args` and
    // `respond` are left as they were, for the shell to refuse the call. True
    // when the dispatcher has taken the call and answers it, now or later.
    bool dispatch(std::string_view name, CallArgs&& args, Responder&& respond) const;

    // `dispatch`, with an unknown name answered "Command {} not found".
    void invoke(std::string_view name, CallArgs args, Responder respond) const;

    const CommandContext& context() const { return ctx_; }

private:
    const CommandTable& table_;
    CommandContext ctx_;
    std::shared_ptr<BlockingPool> pool_;
};

}  // namespace orvalis::app
