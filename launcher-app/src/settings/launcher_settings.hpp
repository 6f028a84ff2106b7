#pragma once

// The bodies of the launcher-settings and pin commands.

#include "settings/settings.hpp"
#include "state/app_state.hpp"

#include "json/value.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

// LauncherSettingsView: autoMemory, autoUpdate, debugMode, defaultMemoryMb
// (number or null), gameDir (the data directory, ill-formed bytes as U+FFFD),
// minimizeOnLaunch, totalMemoryMb (number or null), in that (byte) order.
json::Value get_launcher_settings(const AppState& state);

// The recommendation for the bounds, or none; the settings are not consulted.
std::optional<std::uint32_t> auto_memory(const AppState& state, std::uint32_t min_mb, std::uint32_t max_mb);

// Sets the client's memoryMb entry (the id is any text) and saves.
std::expected<void, core::CoreError> set_settings(const AppState& state, std::string_view client_id,
                                                  std::uint32_t memory_mb);

std::vector<std::string> get_pinned(const AppState& state);

// Removes the first entry equal to the id, or appends the id; saves and
// answers the new list.
std::expected<std::vector<std::string>, core::CoreError> toggle_pinned(const AppState& state,
                                                                       std::string_view client_id);

}  // namespace orvalis::app
