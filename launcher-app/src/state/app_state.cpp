/*
 * Builds the launcher's shared state and the free functions that work on it. The constructor puts
 * a default where a service or clock is absent and settles once whether the data folder is open.
 * The folder lookups start from that stored result, go down one level at a time and pass on the
 * first failure. The maps and the base URL change at run time, so each access here takes their
 * mutex.
 */
#include "state/app_state.hpp"

#include "fsutil/fsutil.hpp"
#include "state/client_id.hpp"
#include "state/game_lock.hpp"

#include <cerrno>
#include <utility>

namespace orvalis::app {
namespace {

// Calls `make` only when `p` is null, so a test that passes its own service never creates the
// system's.
template <class T, class Fallback>
std::shared_ptr<T> or_default(std::shared_ptr<T> p, Fallback make) {
    if (p) return p;
    return make();
}

}  // namespace

// `data_` opens the member `data_dir`, since `init.data_dir` has been moved from by then. This
// relies on the class declaring `data_dir` before `data_`: members are initialised in declaration
// order.
AppState::AppState(AppStateInit init)
    : data_dir(std::move(init.data_dir)),
      game_watch_interval(init.game_watch_interval),
      index_key(init.index_key),
      events(or_default(std::move(init.events), [] { return std::make_shared<NullEventSink>(); })),
      memory(
          or_default(std::move(init.memory),
                     [] { return std::shared_ptr<const platform::MemoryInfo>(platform::make_system_memory_info()); })),
      opener(or_default(std::move(init.opener),
                        [] { return std::shared_ptr<platform::Opener>(platform::make_system_opener()); })),
      credentials(or_default(
          std::move(init.credentials),
          [] { return std::shared_ptr<platform::CredentialStore>(platform::make_system_credential_store()); })),
      data_(init.data_root ? std::expected<core::Root, core::OsError>(std::move(*init.data_root))
                           : core::Root::open_created(data_dir)),
      wall_clock_(init.wall_clock ? std::move(init.wall_clock)
                                  : WallClock([] { return std::chrono::system_clock::now(); })),
      monotonic_clock_(init.monotonic_clock ? std::move(init.monotonic_clock)
                                            : MonotonicClock([] { return std::chrono::steady_clock::now(); })),
      base_url_(std::move(init.base_url)) {}

// The pointer leads into this state and is valid only while the state lives. Nothing is reopened
// here, so a failed open is reported again by each call.
std::expected<const core::Root*, core::CoreError> AppState::data() const {
    if (!data_) return core::failure(core::at_path(data_dir, data_.error()).text());
    return &*data_;
}

bool is_missing(const core::CoreError& error) {
    const auto* os = std::get_if<core::OsError>(&error.kind);
    return os != nullptr && os->code() == ENOENT;
}

std::expected<core::Root, core::CoreError> data_place(const AppState& state, const core::RelPath& rel,
                                                      core::FolderOpen how) {
    auto data = state.data();
    if (!data) return std::unexpected(std::move(data.error()));
    auto folder = core::layout_folder(**data, rel, how);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return std::move(*folder);
}

std::expected<core::Root, core::CoreError> instance_root(const AppState& state, std::string_view client_id,
                                                         core::FolderOpen how) {
    auto data = state.data();
    if (!data) return std::unexpected(std::move(data.error()));
    auto instance = core::open_instance(**data, client_id, how);
    if (!instance) return std::unexpected(core::CoreError(std::move(instance.error())));
    return std::move(*instance);
}

std::expected<core::Root, core::CoreError> game_root(const AppState& state, std::string_view client_id,
                                                     core::FolderOpen how) {
    auto instance = instance_root(state, client_id, how);
    if (!instance) return instance;
    auto game = core::open_game_folder(*instance, how);
    if (!game) return std::unexpected(core::CoreError(std::move(game.error())));
    return std::move(*game);
}

// Returns a copy made under the lock; a reference could be read while set_base_url replaces the
// string.
std::string AppState::base_url() const {
    std::scoped_lock lock(base_url_mutex_);
    return base_url_;
}

void AppState::set_base_url(std::string url) {
    std::scoped_lock lock(base_url_mutex_);
    base_url_ = std::move(url);
}

namespace {

// Drops all trailing slashes: "base//" gives "base", from which api_base makes "base/api/v1".
std::string trimmed_base(const AppState& state) {
    std::string base = state.base_url();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace

std::string bearer_value(const AppState& state, std::string_view token) {
    state.tokens_seen->remember(token);
    std::string value = "Bearer ";
    value += token;
    return value;
}

std::string api_base(const AppState& state) { return trimmed_base(state) + "/api/v1"; }

std::string dl_base(const AppState& state) { return trimmed_base(state) + "/dl"; }

bool is_running(AppState& state, std::string_view client_id) {
    std::scoped_lock lock(state.running_games.mutex);
    auto& games = state.running_games.entries;
    auto it = games.find(client_id);
    if (it != games.end()) {
        // A null record is a launch's slot with no process to poll, so the null test must come
        // first.
        if (!it->second || it->second->process.poll() == platform::ChildProcess::Status::Running) return true;
        // The end of the process does not settle the answer: its record goes, and the folder lock
        // below decides.
        games.erase(it);
    }
    // A game that an earlier run of the launcher started, or one of this
    // run's that left processes behind, still holds the folder's lock.
    if (!is_valid_client_id(client_id)) return false;
    // The id names a folder from here on, hence the check above. A data folder that is not open
    // answers false.
    auto data = state.data();
    return data && game_folder_locked(**data, client_id);
}

// Lookup and insertion share one lock, so two first calls cannot make separate flags and leave a
// cancel unseen by the sync.
CancelFlag cancel_flag(AppState& state, std::string_view client_id) {
    std::scoped_lock lock(state.cancel_flags.mutex);
    auto& flags = state.cancel_flags.entries;
    auto it = flags.find(client_id);
    if (it == flags.end()) it = flags.emplace(std::string(client_id), std::make_shared<std::atomic<bool>>(false)).first;
    return it->second;
}

void emit_state(const AppState& state, std::string_view client_id, std::string_view state_text) {
    emit(*state.events, StatePayload::of(client_id, state_text));
}

// An index that a caller already holds stays alive through its shared pointer.
void clear_index_cache(AppState& state) {
    std::scoped_lock lock(state.index_cache.mutex);
    state.index_cache.entries.clear();
}

}  // namespace orvalis::app
