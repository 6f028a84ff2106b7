/*
 * Gathers the rows of every module into one table and looks commands up in it by name. The
 * constructor sorts the rows once, and both the duplicate check and the binary search in find
 * depend on that order.
 */
#include "commands/table.hpp"

#include "commands/rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace orvalis::app {

// The template is a constant from the header, so fmt::runtime moves its check from compile time to
// the call; it must keep exactly one placeholder.
std::string command_not_found(std::string_view name) { return fmt::format(fmt::runtime(kCommandNotFound), name); }

CommandTable::CommandTable(std::vector<Command> rows) : rows_(std::move(rows)) {
    std::sort(rows_.begin(), rows_.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    // Sorting has put equal names side by side, so comparing neighbours finds any duplicate.
    auto dup = std::adjacent_find(rows_.begin(), rows_.end(),
                                  [](const Command& a, const Command& b) { return a.name == b.name; });
    if (dup != rows_.end()) {
        // Two rows with one name is a build mistake that must not reach a user.
        fmt::print(stderr, "duplicate command in the command table: {}\n", dup->name);
        std::abort();
    }
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), name,
                               [](const Command& c, std::string_view n) { return c.name < n; });
    // lower_bound gives the first name not below the one sought, which may be another command: in
    // a table holding just "cancel_sync", a search for "cancel" stops there and must still give
    // null.
    if (it == rows_.end() || it->name != name) return nullptr;
    return &*it;
}

const CommandTable& command_table() {
    // Built on the first call, once even when several threads call together; rows found in it stay
    // valid until the program exits.
    static const CommandTable table = [] {
        std::vector<Command> rows;
        // One row function per line, so that modules landing side by side do not meet.
        for (auto part : {
                 launcher_settings_commands,
                 link_commands,
                 region_commands,
                 support_commands,
                 update_commands,
                 catalogue_commands,
                 shell_commands,
                 auth_commands,
                 feature_commands,
                 sync_commands,
                 launch_plan_commands,
             }) {
            auto more = part();
            rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
        return CommandTable(std::move(rows));
    }();
    return table;
}

}  // namespace orvalis::app
