#include "settings/settings.hpp"

#include "fsutil/document.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

#include <array>
#include <cerrno>

namespace orvalis::app {
namespace {

constexpr std::array<json::Field, 9> kFields{{
    {"regionId", false},
    {"baseUrl", false},
    {"memoryMb", false},
    {"pinned", false},
    {"defaultMemoryMb", false},
    {"minimizeOnLaunch", false},
    {"autoUpdate", false},
    {"debugMode", false},
    {"autoMemory", false},
}};
constexpr json::RecordSpec kSettingsSpec{"Settings", kFields};

template <class T>
json::Status assign(json::Result<T> r, T& out) {
    if (!r) return std::unexpected(std::move(r.error()));
    out = std::move(*r);
    return {};
}

json::Status read_field(json::Reader& r, std::size_t field, Settings& s) {
    switch (field) {
        case 0: return assign(r.optional([&] { return r.string(); }), s.region_id);
        case 1: return assign(r.optional([&] { return r.string(); }), s.base_url);
        case 2:
            s.memory_mb.clear();
            return r.map([&](std::string key) -> json::Status {
                auto mb = r.u32();
                if (!mb) return std::unexpected(std::move(mb.error()));
                s.memory_mb.insert_or_assign(std::move(key), *mb);
                return {};
            });
        case 3:
            s.pinned.clear();
            return r.seq([&]() -> json::Status {
                auto id = r.string();
                if (!id) return std::unexpected(std::move(id.error()));
                s.pinned.push_back(std::move(*id));
                return {};
            });
        case 4: return assign(r.optional([&] { return r.u32(); }), s.default_memory_mb);
        case 5: return assign(r.boolean(), s.minimize_on_launch);
        case 6: return assign(r.boolean(), s.auto_update);
        case 7: return assign(r.boolean(), s.debug_mode);
        case 8: return assign(r.boolean(), s.auto_memory);
        default: return {};
    }
}

}  // namespace

fs::path settings_path(const fs::path& data_dir) { return data_dir / "config" / "settings.json"; }

Settings parse_settings(std::string_view text) {
    Settings s;
    s.auto_update = true;  // the value of a readable document without the key
    json::Reader r(text);
    // The document is an object; the array form that records otherwise
    // accept is no settings document.
    if (r.peek() != '{') return Settings{};
    auto status = r.record(kSettingsSpec, [&](std::size_t field) { return read_field(r, field, s); });
    if (status) status = r.end();
    if (!status) return Settings{};
    return s;
}

std::string settings_document(const Settings& s) {
    json::Record doc;
    if (s.region_id) doc.push_back("regionId", *s.region_id);
    if (s.base_url) doc.push_back("baseUrl", *s.base_url);
    json::Record memory;
    for (const auto& [id, mb] : s.memory_mb) memory.push_back(id, mb);
    doc.push_back("memoryMb", std::move(memory));
    if (!s.pinned.empty()) {
        json::Array pinned(s.pinned.begin(), s.pinned.end());
        doc.push_back("pinned", std::move(pinned));
    }
    if (s.default_memory_mb) doc.push_back("defaultMemoryMb", *s.default_memory_mb);
    doc.push_back("minimizeOnLaunch", s.minimize_on_launch);
    doc.push_back("autoUpdate", s.auto_update);
    doc.push_back("debugMode", s.debug_mode);
    doc.push_back("autoMemory", s.auto_memory);
    return json::write_pretty(json::Value(std::move(doc)));
}

namespace {

const core::RelPath& settings_rel() {
    static const core::RelPath rel = core::fixed_path("config/settings.json");
    return rel;
}

// What a missing or unreadable document reads as.
constexpr std::string_view kNoDocument = "{}";

}  // namespace

Settings load_settings(const core::Root& data) {
    // Below the data folder no link is followed: nothing is read through a
    // link at `config` or at the document.
    // A fresh install has no document yet: it reads as a document without
    // keys, so update notices are on until the player turns them off and the
    // first save (a region choice, a pin) does not write them off. What is no
    // plain document (a folder, a pipe, a link, one past the bound) reads as
    // none.
    auto text = core::read_document(data, settings_rel(), kSettingsDocumentLimit);
    return parse_settings(text ? std::string_view(*text) : kNoDocument);
}

Settings load_settings(const AppState& state) {
    auto data = state.data();
    return data ? load_settings(**data) : parse_settings(kNoDocument);
}

std::expected<void, core::CoreError> save_settings(const core::Root& data, const Settings& settings) {
    // Below the data folder no link is followed: a link at `config` is refused.
    static const core::RelPath kConfig = core::fixed_path("config");
    if (auto made = data.make_dirs(kConfig); !made)
        return core::failure(core::at_path(data.at(kConfig), made.error()).text());
    if (auto written = data.write_atomic(settings_rel(), settings_document(settings)); !written)
        return core::failure(core::at_path(data.at(settings_rel()), written.error()).text());
    return {};
}

std::expected<void, core::CoreError> save_settings(const AppState& state, const Settings& settings) {
    auto data = state.data();
    if (!data) return std::unexpected(std::move(data.error()));
    return save_settings(**data, settings);
}

std::mutex& settings_lock() {
    static std::mutex lock;
    return lock;
}

std::expected<void, core::CoreError> update_launcher_settings(const AppState& state,
                                                              const LauncherSettingsChange& change) {
    std::scoped_lock lock(settings_lock());
    Settings s = load_settings(state);
    if (change.default_memory_mb) s.default_memory_mb = change.default_memory_mb;
    if (change.minimize_on_launch) s.minimize_on_launch = *change.minimize_on_launch;
    if (change.auto_update) s.auto_update = *change.auto_update;
    if (change.debug_mode) s.debug_mode = *change.debug_mode;
    if (change.auto_memory) s.auto_memory = *change.auto_memory;
    return save_settings(state, s);
}

}  // namespace orvalis::app
