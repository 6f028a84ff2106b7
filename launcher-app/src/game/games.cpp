#include "game/games.hpp"

#include "game/game_tree.hpp"

#include "state/client_id.hpp"

#include <sys/file.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace orvalis::app {
namespace {

// Kills asked for while a launch held the client's slot and its game was not
// registered yet, per state and client. Used only under the state's
// running-games lock, and under a lock of its own, as one set serves every
// state of the process. The game is killed the moment its slot is filled.
class KillsWaiting {
public:
    void add(const AppState* state, std::string_view client_id) {
        std::scoped_lock lock(mutex_);
        waiting_.emplace(state, std::string(client_id));
    }
    // Whether one was waiting; it is taken away.
    bool take(const AppState* state, const std::string& client_id) {
        std::scoped_lock lock(mutex_);
        return waiting_.erase({state, client_id}) > 0;
    }

private:
    std::mutex mutex_;
    std::set<std::pair<const AppState*, std::string>> waiting_;
};

KillsWaiting& kills_waiting() {
    static KillsWaiting waiting;
    return waiting;
}

}  // namespace

GameSlot::GameSlot(GameSlot&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      client_id_(std::move(other.client_id_)),
      folder_lock_(std::move(other.folder_lock_)) {}

std::expected<void, core::CoreError> GameSlot::lock_folder() {
    if (state_ == nullptr) return {};
    auto data = state_->data();
    if (!data) return std::unexpected(std::move(data.error()));
    auto fd = open_game_lock(**data, client_id_, true);
    if (!fd) return std::unexpected(std::move(fd.error()));
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return core::failure(std::string(kGameRunsElsewhere));
        return std::unexpected(core::CoreError(core::OsError::from_errno(errno)));
    }
    folder_lock_ = std::move(*fd);
    return {};
}

GameSlot::~GameSlot() {
    if (state_ == nullptr) return;
    std::scoped_lock lock(state_->running_games.mutex);
    (void)kills_waiting().take(state_, client_id_);
    auto& games = state_->running_games.entries;
    auto it = games.find(client_id_);
    // Only this hold can have left a null record under the id.
    if (it != games.end() && !it->second) games.erase(it);
}

void GameSlot::fill(std::shared_ptr<GameProcess> game) {
    if (state_ == nullptr) return;
    bool kill = false;
    {
        std::scoped_lock lock(state_->running_games.mutex);
        kill = kills_waiting().take(state_, client_id_);
        if (kill) {
            // Killed before it was registered: it never becomes the client's
            // game, and its exit watcher reports its end.
            state_->running_games.entries.erase(client_id_);
            (void)game->process.kill_group();
        } else {
            state_->running_games.entries.insert_or_assign(client_id_, game);
        }
    }
    if (kill) {
        game->console->close();
        (void)kill_game_tree(*state_, *game);
    }
    state_ = nullptr;
}

std::expected<GameSlot, core::CoreError> reserve_game_slot(AppState& state, std::string_view client_id) {
    std::shared_ptr<GameProcess> ended;  // released after the lock
    std::scoped_lock lock(state.running_games.mutex);
    auto& games = state.running_games.entries;
    auto it = games.find(client_id);
    if (it != games.end()) {
        if (!it->second || it->second->process.poll() == platform::ChildProcess::Status::Running)
            return std::unexpected(core::CoreError::message(std::string(kGameAlreadyRunning)));
        ended = std::move(it->second);
        it->second = nullptr;
    } else {
        games.emplace(std::string(client_id), nullptr);
    }
    return GameSlot(state, std::string(client_id));
}

std::expected<void, core::CoreError> kill_game(AppState& state, std::string_view client_id) {
    std::shared_ptr<GameProcess> game;
    std::expected<void, core::CoreError> killed;
    {
        std::scoped_lock lock(state.running_games.mutex);
        auto it = state.running_games.entries.find(client_id);
        if (it == state.running_games.entries.end()) {
            // A game of an earlier run of the launcher; an id that names no
            // folder has none.
            if (!is_valid_client_id(client_id)) return {};
            auto data = state.data();
            if (!data || !game_folder_locked(**data, client_id)) return {};
            const std::string mark = game_mark(state, client_id) + "#";
            if (game_tree(mark, true).empty() || !kill_game_tree(mark, kTreeKillLimit, true))
                return core::failure(std::string(kCannotStopElsewhere));
            return {};
        }
        // A launch holds the slot: its game is killed once it is registered.
        if (!it->second) {
            kills_waiting().add(&state, client_id);
            return {};
        }
        game = std::move(it->second);
        state.running_games.entries.erase(it);
        // The whole group: a wrapper that started the game's JVM without
        // replacing itself would otherwise leave that JVM running.
        if (auto group = game->process.kill_group(); !group) killed = core::failure(std::move(group.error()));
    }
    // Whatever the killed game's processes still had in their pipes is not
    // shown: not after its end, not among a relaunch's lines. Without
    // waiting for a batch on its way: this runs on the shell's main thread,
    // which such a batch may wait on; the exit watcher's close waits for it.
    game->console->close_now();
    // The processes that left the game's group (setsid, a daemon) carry its
    // mark (no relaunch's process carries the same one) or descend from it.
    (void)kill_game_tree(state, *game);
    // A registered game has an exit watcher that holds the record too and
    // reaps the process. A record without one (put in by hand) is reaped
    // here, off the window thread, so it never lingers as a zombie.
    if (!killed) return killed;
    if (game.use_count() > 1) return {};
    try {
        std::thread([game] { game->process.wait(); }).detach();
    } catch (const std::system_error&) {
        game->process.wait();
    }
    return {};
}

}  // namespace orvalis::app
