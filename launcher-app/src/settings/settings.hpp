#pragma once

// The settings document config/settings.json: read fresh on every use (a
// read never fails and never changes the file), replaced whole on save.

#include "state/app_state.hpp"

#include "errors/errors.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

// Members in the document's key order. A default-constructed value is the
// empty value that an unreadable document reads as (auto_update false); a
// readable document without `autoUpdate` reads it as true, and so does a
// missing one (a fresh install).
struct Settings {
    std::optional<std::string> region_id;
    std::optional<std::string> base_url;
    std::map<std::string, std::uint32_t> memory_mb;  // byte order of client ids
    std::vector<std::string> pinned;
    std::optional<std::uint32_t> default_memory_mb;
    bool minimize_on_launch = false;
    bool auto_update = false;
    bool debug_mode = false;
    bool auto_memory = false;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// config/settings.json under the data directory.
fs::path settings_path(const fs::path& data_dir);

// The most bytes of `settings.json` that are read: real ones have a few hundred.
inline constexpr std::uint64_t kSettingsDocumentLimit = 1024 * 1024;

// The document text as a Settings value; the empty value for anything that
// is not a well-formed document (including a byte-order mark, a duplicate
// key, a wrong type or an out-of-range number).
Settings parse_settings(std::string_view text);
// The pretty document: absent optionals and an empty `pinned` left out, no final newline.
std::string settings_document(const Settings& settings);

// The document below the data folder `data` (no link followed there).
Settings load_settings(const core::Root& data);
// The same through the data folder the state holds; none open reads as a
// fresh install.
Settings load_settings(const AppState& state);
// Writes config/settings.json through a temporary sibling and a rename. The
// error is a Message with the operating system's text, unchanged.
std::expected<void, core::CoreError> save_settings(const core::Root& data, const Settings& settings);
std::expected<void, core::CoreError> save_settings(const AppState& state, const Settings& settings);

// Held by every load-modify-save of the document, from the load to the end
// of the save; never across network work. Plain reads do not take it.
std::mutex& settings_lock();

// The launcher switches and the default memory; none leaves a member as loaded.
struct LauncherSettingsChange {
    std::optional<std::uint32_t> default_memory_mb{};
    std::optional<bool> minimize_on_launch{};
    std::optional<bool> auto_update{};
    std::optional<bool> debug_mode{};
    std::optional<bool> auto_memory{};
};

// Loads, applies the given values and saves, under settings_lock.
std::expected<void, core::CoreError> update_launcher_settings(const AppState& state,
                                                              const LauncherSettingsChange& change);

}  // namespace orvalis::app
