#pragma once

// The one shared, long-lived state of the launcher. Start-up builds it once
// (state/startup.hpp); every command body and background thread that needs it
// holds a shared reference.

#include "crypto/ed25519.hpp"
#include "errors/errors.hpp"
#include "events/events.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"
#include "state/console_gate.hpp"
#include "state/keyed_locks.hpp"
#include "state/sign_in_gate.hpp"
#include "state/tokens_seen.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace orvalis::core {
struct ClientIndex;
}

namespace orvalis::app {

namespace fs = std::filesystem;

// Keys compare as exact bytes; lookups take a string_view without a copy.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// A map together with the mutex that guards it. Hold the mutex for one
// lookup, insertion, removal or replacement, never across file or network work.
template <class V>
struct GuardedMap {
    mutable std::mutex mutex;
    StringMap<V> entries;
};

// A client index fetched recently, with the monotonic instant of its fetch.
struct IndexCacheEntry {
    std::chrono::steady_clock::time_point fetched_at;
    std::shared_ptr<const core::ClientIndex> index;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The clocks every age, expiry and time stamp is measured with. Tests replace
// them to run minutes of waiting in milliseconds; a null clock is the system's.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::milliseconds kGameWatchInterval{2000};

// What the state is built from. Null services are replaced by the system's
// (memory query, xdg-open) and a null sink by one that drops events.
struct AppStateInit {
    fs::path data_dir{};
    // The data folder already opened (start-up opens it once to make it
    // private); none: `data_dir` is opened, made when missing.
    std::optional<core::Root> data_root{};
    std::string base_url{};
    core::Ed25519PublicKey index_key{};
    std::shared_ptr<EventSink> events{};
    std::shared_ptr<const platform::MemoryInfo> memory{};
    std::shared_ptr<platform::Opener> opener{};
    // Null: the system's credential store (the Secret Service on Linux).
    std::shared_ptr<platform::CredentialStore> credentials{};
    WallClock wall_clock{};
    MonotonicClock monotonic_clock{};
    // How often a started game is looked at for its end (tests shorten it).
    std::chrono::milliseconds game_watch_interval{kGameWatchInterval};
};

// One started game as the running games record it: its process, the mark
// every process it starts inherits in its environment (game/game_tree.hpp;
// empty: none), and the gate its console lines pass, closed when it is killed.
struct GameProcess {
    explicit GameProcess(platform::ChildProcess p, std::string mark = {})
        : process(std::move(p)), tree_mark(std::move(mark)) {}
    platform::ChildProcess process;
    std::string tree_mark;
    // Device and inode of the folder lock the game holds (0, 0: none): an
    // orphan that holds it is the game's.
    std::uint64_t lock_device = 0;
    std::uint64_t lock_inode = 0;
    // The orphans found to be the game's while they lived: they are reaped
    // when they end, when nothing shows any more whose they were.
    std::mutex orphans_mutex;
    std::set<int> orphans;
    std::shared_ptr<ConsoleGate> console = std::make_shared<ConsoleGate>();
};

class AppState {
public:
    explicit AppState(AppStateInit init);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Set at start-up, never changed.
    const fs::path data_dir;
    // The data folder, opened once when the state is built (made when
    // missing); every file of the launcher is reached through it. When it
    // could not be opened, the failure, naming the folder.
    std::expected<const core::Root*, core::CoreError> data() const;
    const std::chrono::milliseconds game_watch_interval;

    // The server base URL without "/api/v1"; changed by region selection.
    std::string base_url() const;
    void set_base_url(std::string url);

    // Verifies signed documents; set at start-up, never changed.
    const core::Ed25519PublicKey index_key;

    // Games started by this launcher that have not yet been found ended. A
    // null record is a slot that a launch holds before its process exists
    // (game/games.hpp); it counts as running.
    GuardedMap<std::shared_ptr<GameProcess>> running_games;
    // One flag per client for the program's whole life (entries are never removed).
    GuardedMap<CancelFlag> cancel_flags;
    GuardedMap<IndexCacheEntry> index_cache;
    // The SHA-256 of the last signed document of each name ("clients/<id>/index.json",
    // "runtimes/index.json") that this process fetched, checked and took,
    // so that the same bytes fetched again are not checked again
    // (pipeline/verified_documents.hpp).
    mutable GuardedMap<std::string> verified_documents;
    // One lock per banner cache name, held while its image and tag are read or stored.
    KeyedLocks banner_locks;
    // One lock per client, held by a feature save from reading the choices to the rename.
    KeyedLocks feature_locks;
    // The right to run a sync; always the first lock taken.
    std::mutex sync_lock;

    // Operating-system services and the event sink; never null.
    const std::shared_ptr<EventSink> events;
    const std::shared_ptr<const platform::MemoryInfo> memory;
    const std::shared_ptr<platform::Opener> opener;
    const std::shared_ptr<platform::CredentialStore> credentials;
    // The tokens this run has handled, for the support archive to mask; never null.
    const std::shared_ptr<TokensSeen> tokens_seen = std::make_shared<TokensSeen>();
    // The browser sign-in this process has open, and the codes links brought.
    SignInGate sign_in_gate;

    // Now, on the wall clock (time stamps, token expiry) and on the monotonic
    // clock (cache ages, time limits).
    std::chrono::system_clock::time_point wall_now() const { return wall_clock_(); }
    std::chrono::steady_clock::time_point monotonic_now() const { return monotonic_clock_(); }

private:
    const std::expected<core::Root, core::OsError> data_;
    const WallClock wall_clock_;
    const MonotonicClock monotonic_clock_;
    mutable std::mutex base_url_mutex_;
    std::string base_url_;
};

// "<base without trailing '/'>/api/v1" and "<base without trailing '/'>/dl".
std::string api_base(const AppState& state);
std::string dl_base(const AppState& state);

// The refusal of a launch whose client's game runs.
inline constexpr std::string_view kGameAlreadyRunning = "игра этого клиента уже запущена";

// Whether the client's game still runs, or a launch holds its slot, or a
// game of another run of the launcher holds its folder lock
// (state/game_lock.hpp). A record whose process has ended (or cannot be
// asked) is removed.
bool is_running(AppState& state, std::string_view client_id);

// The client's cancel flag, created (false) on first use; every call for the
// same client answers the same flag.
CancelFlag cancel_flag(AppState& state, std::string_view client_id);

// "Bearer <token>" for an Authorization header; the token is remembered
// among the tokens the run has handled.
std::string bearer_value(const AppState& state, std::string_view token);

// Sends launcher://state with exactly {"clientId", "state"}; failures to send are ignored.
void emit_state(const AppState& state, std::string_view client_id, std::string_view state_text);

// The folder `rel` of the data folder's layout, the instance
// `instances/<id>` and its game folder `main`, each reached through the data
// folder the state holds; a link at any of them (but `instances/<id>`
// itself) is refused with a text that names the place (a Message for
// data_place; a file failure that keeps its code for the instance).
std::expected<core::Root, core::CoreError> data_place(const AppState& state, const core::RelPath& rel,
                                                      core::FolderOpen how);
std::expected<core::Root, core::CoreError> instance_root(const AppState& state, std::string_view client_id,
                                                         core::FolderOpen how);
std::expected<core::Root, core::CoreError> game_root(const AppState& state, std::string_view client_id,
                                                     core::FolderOpen how);

// Whether `error` is a file failure because nothing stands at the place.
bool is_missing(const core::CoreError& error);

// Drops every cached client index (region selection).
void clear_index_cache(AppState& state);

}  // namespace orvalis::app
