#pragma once

// Where per-user application data lives on this system.

#include "platform/environment.hpp"

#include <filesystem>
#include <optional>

namespace orvalis::platform {

// The user's application-data folder: $XDG_DATA_HOME when it is an absolute
// path, else $HOME/.local/share when HOME is set and not empty; none when
// neither is available.
std::optional<std::filesystem::path> user_data_folder(const EnvLookup& env);

// The user's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_folder(const EnvLookup& env);

}  // namespace orvalis::platform
