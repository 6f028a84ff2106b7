#pragma once

// The command table and the dispatcher.
//
// Every module that answers frontend commands contributes its rows through a
// function declared in commands/rows.hpp; `command_table()` collects them
// all. To add a command: write its row (name, kind, prepare) in the module's
// rows file under commands/, and, for a new module, add its row function to
// rows.hpp and to the list in table.cpp.

#include "commands/command.hpp"

#include <string_view>
#include <vector>

namespace orvalis::app {

// The shell's refusal of a name that matches no command.
inline constexpr std::string_view kCommandNotFound = "Command {} not found";
std::string command_not_found(std::string_view name);

class CommandTable {
public:
    // Names must be unique.
    explicit CommandTable(std::vector<Command> rows);

    // Exact, byte-for-byte match of the whole name.
    const Command* find(std::string_view name) const;
    const std::vector<Command>& rows() const { return rows_; }

private:
    std::vector<Command> rows_;  // sorted by name
};

// Every command of the launcher.
const CommandTable& command_table();

}  // namespace orvalis::app
