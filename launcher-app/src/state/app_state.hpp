#pragma once

// The one shared, long-lived state of the launcher. Start-up builds it once
// (state/startup.hpp); every command body and background thread that needs it
// holds a shared reference. It is made of small parts, each with one job and
// each guarding itself: the data folder and the base URL, the running games'
// records (kept by game/games.hpp), the sync's lock and cancel flags
// (state/cancel_flags.hpp), the documents in memory
// (state/client_caches.hpp), the locks per name (state/keyed_locks.hpp), the
// sign-in gate, the system's services and the clocks (state/clocks.hpp).

#include "crypto/ed25519.hpp"
#include "errors/errors.hpp"
#include "events/events.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory.hpp"
#include "platform/opener.hpp"
#include "state/cancel_flags.hpp"
#include "state/client_caches.hpp"
#include "state/clocks.hpp"
#include "state/guarded_map.hpp"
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
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace orvalis::app {

namespace fs = std::filesystem;

// One started game (game/games.hpp).
struct GameProcess;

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
    // The right to run a sync; always the first lock taken.
    std::mutex sync_lock;
    CancelFlags cancel_flags;
    IndexCache index_cache;
    mutable TakenDocuments taken_documents;
    // One lock per banner cache name, held while its image and tag are read or stored.
    KeyedLocks banner_locks;
    // One lock per client, held by a feature save from reading the choices to the rename.
    KeyedLocks feature_locks;

    // Operating-system services and the event sink; never null.
    const std::shared_ptr<EventSink> events;
    const std::shared_ptr<const platform::MemoryInfo> memory;
    const std::shared_ptr<platform::Opener> opener;
    const std::shared_ptr<platform::CredentialStore> credentials;
    // The tokens this run has handled, for the support archive to mask; never null.
    const std::shared_ptr<TokensSeen> tokens_seen = std::make_shared<TokensSeen>();
    // The browser sign-in this process has open, and the codes links brought.
    SignInGate sign_in_gate;

    // Now, on the wall clock and on the monotonic clock.
    const Clocks clocks;

private:
    const std::expected<core::Root, core::OsError> data_;
    mutable std::mutex base_url_mutex_;
    std::string base_url_;
};

// "<base without trailing '/'>/api/v1" and "<base without trailing '/'>/dl".
std::string api_base(const AppState& state);
std::string dl_base(const AppState& state);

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

}  // namespace orvalis::app
