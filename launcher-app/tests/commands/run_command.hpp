#pragma once

// One command through the production dispatcher, waited for: the tests take
// the shell's path (argument reading, the blocking pool for tasks, the guard
// that turns an exception into a reply), not a shortcut of their own.

#include "commands/dispatcher.hpp"
#include "commands/table.hpp"
#include "host/blocking_pool.hpp"

#include <future>
#include <memory>
#include <string_view>
#include <utility>

namespace orvalis::app::test {

inline CommandResult run_command(const CommandContext& ctx, std::string_view name, CallArgs args,
                                 const CommandTable& table = command_table()) {
    std::promise<CommandResult> reply;
    auto got = reply.get_future();
    {
        // Leaving this scope waits for the pool's thread, so the reply's promise outlives every use.
        const Dispatcher dispatcher(table, ctx, std::make_shared<BlockingPool>());
        dispatcher.invoke(name, std::move(args), [&reply](CommandResult r) { reply.set_value(std::move(r)); });
    }
    return got.get();
}

}  // namespace orvalis::app::test
