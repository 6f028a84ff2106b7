#pragma once

// What starts a native (Hytale) game: the executable, its arguments, the
// working folder and the player's data folder, all as text with '/'.

#include <string>
#include <vector>

namespace orvalis::core {

struct NativePlan {
    std::string binary;             // the game folder, '/', the launch block's binary
    std::vector<std::string> args;  // the launch block's arguments, placeholders filled
    std::string work_dir;           // the game folder
    std::string user_dir;           // the player's data folder
    friend bool operator==(const NativePlan&, const NativePlan&) = default;
};

}  // namespace orvalis::core
