#pragma once

// The start plan of a native (Hytale) game.

#include <string>
#include <vector>

namespace orvalis::core {

struct NativePlan {
    std::string binary;             // "<data>/instances/<id>/main/<launch.binary>"
    std::vector<std::string> args;  // substituted (may hold game-session tokens)
    std::string work_dir;           // the game folder text
    std::string user_dir;           // "<data>/instances/<id>/<userDir or userdata>"
    friend bool operator==(const NativePlan&, const NativePlan&) = default;
};

}  // namespace orvalis::core
