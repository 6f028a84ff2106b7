#pragma once

// The process environment as the launcher reads it. Code that depends on
// environment variables takes a lookup so that tests can hand in their own
// values instead of changing the process environment.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::platform {

// The value of one variable (raw bytes as the system holds them), or none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the real process environment.
EnvLookup process_environment();

}  // namespace orvalis::platform
