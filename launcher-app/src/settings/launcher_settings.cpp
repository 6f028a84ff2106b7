/*
 * Turns the settings document into answers for the launcher's settings view and pins, loading it
 * anew at each use and keeping no copy between calls. The two functions that change it hold
 * settings_lock from load to save, so neither can write back a stale copy over the other's change;
 * the readers take no lock.
 */
#include "settings/launcher_settings.hpp"

#include "settings/memory.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <mutex>

namespace orvalis::app {

json::Value get_launcher_settings(const AppState& state) {
    Settings s = load_settings(state);
    auto total = total_memory_mb(*state.memory);
    json::Map view;
    view.set("gameDir", core::utf8_lossy(state.data_dir.native()));
    // An absent value is sent as null, so the key is present either way.
    view.set("defaultMemoryMb", s.default_memory_mb ? json::Value(*s.default_memory_mb) : json::Value());
    view.set("minimizeOnLaunch", s.minimize_on_launch);
    view.set("autoUpdate", s.auto_update);
    view.set("debugMode", s.debug_mode);
    view.set("autoMemory", s.auto_memory);
    view.set("totalMemoryMb", total ? json::Value(*total) : json::Value());
    return json::Value(std::move(view));
}

std::optional<std::uint32_t> auto_memory(const AppState& state, std::uint32_t min_mb, std::uint32_t max_mb) {
    return recommended_memory_mb(*state.memory, min_mb, max_mb);
}

std::expected<void, core::CoreError> set_settings(const AppState& state, std::string_view client_id,
                                                  std::uint32_t memory_mb) {
    // This mutex is not re-entrant: load_settings and save_settings leave it alone, but
    // update_launcher_settings takes it and must not be called while it is held here.
    std::scoped_lock lock(settings_lock());
    Settings s = load_settings(state);
    s.memory_mb.insert_or_assign(std::string(client_id), memory_mb);
    return save_settings(state, s);
}

std::vector<std::string> get_pinned(const AppState& state) { return load_settings(state).pinned; }

std::expected<std::vector<std::string>, core::CoreError> toggle_pinned(const AppState& state,
                                                                       std::string_view client_id) {
    std::scoped_lock lock(settings_lock());
    Settings s = load_settings(state);
    // With duplicates [a, b, a], toggling a gives [b, a], so a is still pinned.
    if (auto it = std::find(s.pinned.begin(), s.pinned.end(), client_id); it != s.pinned.end()) s.pinned.erase(it);
    else s.pinned.emplace_back(client_id);
    if (auto saved = save_settings(state, s); !saved) return std::unexpected(saved.error());
    return s.pinned;
}

}  // namespace orvalis::app
