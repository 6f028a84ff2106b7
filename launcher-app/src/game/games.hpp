#pragma once

// The running games: the record of each game this launcher started, the
// running check, the client's place in them that a launch holds from its
// running check until its process is registered, and the kill from the window.

#include "errors/errors.hpp"
#include "fsutil/fd.hpp"
#include "game/console_gate.hpp"
#include "game/game_lock.hpp"
#include "platform/process.hpp"
#include "state/app_state.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvalis::app {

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

// The refusal of a launch whose client's game runs.
inline constexpr std::string_view kGameAlreadyRunning = "игра этого клиента уже запущена";

// Whether the client's game still runs, or a launch holds its slot, or a
// game of another run of the launcher holds its folder lock
// (game/game_lock.hpp). A record whose process has ended (or cannot be
// asked) is removed.
bool is_running(AppState& state, std::string_view client_id);

inline constexpr std::string_view kGameRunsElsewhere = "игра этого клиента уже запущена другим запуском лаунчера";
inline constexpr std::string_view kCannotStopElsewhere =
    "игра этого клиента запущена другим запуском лаунчера, остановить её не удалось";

// A launch's hold on a client's slot in running_games. While held, the client
// counts as running, so a second launch of it is refused; dropping the hold
// frees the slot unless a started game was put into it.
class GameSlot {
public:
    GameSlot(GameSlot&& other) noexcept;
    GameSlot& operator=(GameSlot&&) = delete;
    GameSlot(const GameSlot&) = delete;
    GameSlot& operator=(const GameSlot&) = delete;
    ~GameSlot();

    const std::string& client_id() const { return client_id_; }
    // Locks the client's instance folder for this launch's game; refused
    // with kGameRunsElsewhere while another run's game holds it.
    std::expected<void, core::CoreError> lock_folder();
    // The locked descriptor for the game to inherit, or -1.
    int folder_lock() const { return folder_lock_.get(); }
    // Registers the started game in the slot, which then belongs to the game.
    void fill(std::shared_ptr<GameProcess> game);

private:
    friend std::expected<GameSlot, core::CoreError> reserve_game_slot(AppState& state, std::string_view client_id);
    GameSlot(AppState& state, std::string client_id) : state_(&state), client_id_(std::move(client_id)) {}

    AppState* state_;
    std::string client_id_;
    core::UniqueFd folder_lock_;
};

// The running check and the reservation in one step under the running-games
// lock: kGameAlreadyRunning when the client's game runs or another launch
// holds the slot. A record whose process has ended is dropped first, as
// is_running does. Every launch takes its slot here, whichever its game.
std::expected<GameSlot, core::CoreError> reserve_game_slot(AppState& state, std::string_view client_id);

// Removes the client's game from the running games and kills its whole
// process group (SIGKILL), both under the running-games lock, then closes its
// console: no line it still had in its pipes is shown. The entry stays
// removed even when the kill fails. The game's exit watcher then reaps the
// process and removes its argument file (unless a relaunch has already
// taken the client over). No game of this run, but one that an earlier run
// started holds the client's folder lock: every process carrying that game's
// mark is killed, or kCannotStopElsewhere when none can be found. No game:
// nothing happens. A slot whose launch has
// not registered its process yet: the game is killed as soon as it is. The error is the system's
// "{} (os error {})". Sends no event: the exit watcher reports the end.
std::expected<void, core::CoreError> kill_game(AppState& state, std::string_view client_id);

}  // namespace orvalis::app
