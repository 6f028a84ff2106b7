#include "game/game_process.hpp"

#include "errors/os_error.hpp"
#include "fsutil/entries.hpp"
#include "text/utf8.hpp"

#include <unistd.h>

#include <cerrno>
#include <latch>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace orvalis::app {
namespace {

using Clock = std::chrono::steady_clock;

// How long the watcher waits for a game that was killed, or found ended by
// someone else, to be gone before it reports anyway.
constexpr std::chrono::seconds kSettleLimit{5};
constexpr std::chrono::milliseconds kSettleStep{20};
// How long the lines a game wrote before its end may take to come out of its
// pipes before "exited" goes out; a pipe that a process outside the game's
// group holds open is given up on then.
constexpr std::chrono::milliseconds kDrainLimit{500};

// A game that left the running games without the watcher: it was killed or
// has ended. Its status is collected so it never lingers as a zombie.
bool settle(GameProcess& game) {
    auto deadline = Clock::now() + kSettleLimit;
    for (;;) {
        auto status = game.process.poll();
        if (status != platform::ChildProcess::Status::Running) {
            game.process.collect_exit_code();
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kSettleStep);
    }
}

void remove_args_file(const GameProcess& game) {
    if (!game.args_file) return;
    (void)core::remove_file(*game.args_file);
}

}  // namespace

std::string console_line(std::string_view bytes) {
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.remove_suffix(1);
    return core::utf8_lossy(bytes);
}

void read_output(OutputChannel::Sender sender, platform::UniqueFd pipe, OutputStream stream) {
    const bool is_stderr = stream == OutputStream::Stderr;
    std::string partial;
    char buf[kReadBufferSize];
    std::vector<OutputLine> lines;
    for (;;) {
        ssize_t n = ::read(pipe.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;  // a read error ends the stream; a partial line is lost with it
        if (n == 0) {
            if (!partial.empty()) {
                lines.push_back({is_stderr, console_line(partial)});
                sender.send(std::move(lines));
            }
            break;
        }
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t lf = chunk.find('\n'); lf != std::string_view::npos; lf = chunk.find('\n', start)) {
            if (partial.empty()) {
                lines.push_back({is_stderr, console_line(chunk.substr(start, lf - start))});
            } else {
                partial.append(chunk.substr(start, lf - start));
                lines.push_back({is_stderr, console_line(partial)});
                partial.clear();
            }
            start = lf + 1;
        }
        partial.append(chunk.substr(start));
        if (!sender.send(std::move(lines))) break;
        lines.clear();
    }
}

void emit_output(const AppState& state, std::string_view client_id, std::vector<OutputLine>& batch) {
    if (batch.empty()) return;
    emit(*state.events, StdoutPayload{.client_id = client_id, .lines = batch});
    batch.clear();
}

void forward_game_output(std::shared_ptr<AppState> state, std::string client_id, OutputChannel::Receiver receiver,
                         std::shared_ptr<ConsoleGate> gate) {
    // The interval is measured on the state's monotonic clock, so that a test
    // can hold it still; the wait for lines is always a real one.
    auto last_flush = state->monotonic_now();
    auto interval_over = [&] { return state->monotonic_now() - last_flush >= kFlushInterval; };
    std::vector<OutputLine> batch;
    batch.reserve(kBatchLines);
    std::deque<OutputLine> arrived;
    // The interval runs from the start of a flush: whoever sees its lines
    // arrive also sees the time the next interval is measured from.
    auto flush = [&] {
        last_flush = state->monotonic_now();
        if (!gate) return emit_output(*state, client_id, batch);
        // Lines read after the game's end are dropped.
        if (!gate->while_open([&] { emit_output(*state, client_id, batch); })) batch.clear();
    };
    for (;;) {
        auto result = receiver.receive(arrived, Clock::now() + kFlushInterval);
        if (result == OutputChannel::Receiver::Result::Closed) {
            flush();
            if (gate) gate->mark_drained();
            return;
        }
        // Lines that arrived together are taken one by one, as if each had
        // been waited for: the batch limit and the interval hold per line.
        while (!arrived.empty()) {
            batch.push_back(std::move(arrived.front()));
            arrived.pop_front();
            if (batch.size() >= kBatchLines || interval_over()) flush();
        }
        if (result == OutputChannel::Receiver::Result::Timeout && interval_over()) flush();
    }
}

void forward_output(std::shared_ptr<AppState> state, std::string client_id, OutputChannel::Receiver receiver) {
    forward_game_output(std::move(state), std::move(client_id), std::move(receiver), nullptr);
}

namespace {

// Whether the client has a newer game, or a launch holding its place, that
// the argument file and the next "exited" belong to. When it has none, the
// file of the game that ended is removed under the same lock, so that a
// launch that starts right after never has its own file taken away.
bool hand_over_or_clean_up(AppState& state, const std::string& client_id, const GameProcess& game) {
    std::scoped_lock lock(state.running_games.mutex);
    if (state.running_games.entries.contains(client_id)) return true;
    remove_args_file(game);
    return false;
}

// Whether the client's entry is still this game, under the running-games lock.
bool still_ours(const AppState& state, const std::string& client_id, const std::shared_ptr<GameProcess>& game) {
    auto it = state.running_games.entries.find(client_id);
    return it != state.running_games.entries.end() && it->second == game;
}

}  // namespace

void watch_exit(std::shared_ptr<AppState> state, std::string client_id, std::shared_ptr<GameProcess> game) {
    for (;;) {
        std::this_thread::sleep_for(state->game_watch_interval);
        {
            std::scoped_lock lock(state->running_games.mutex);
            // Killed, found ended by a running check, or replaced: no longer ours to report.
            if (!still_ours(*state, client_id, game)) break;
            if (game->process.poll() == platform::ChildProcess::Status::Running) continue;
        }
        // The lines the game wrote before its end go out before "exited";
        // the entry stays meanwhile, so no relaunch's lines come between.
        game->console->wait_drained(kDrainLimit);
        std::optional<std::int32_t> code;
        {
            std::scoped_lock lock(state->running_games.mutex);
            if (!still_ours(*state, client_id, game)) break;
            if (game->process.poll() == platform::ChildProcess::Status::Ended) code = game->process.collect_exit_code();
            state->running_games.entries.erase(client_id);
            remove_args_file(*game);
        }
        game->console->close();
        emit(*state->events, StatePayload::exited(client_id, code));
        return;
    }
    const bool settled = settle(*game);
    // Nothing of this game shows after its end or among a relaunch's lines.
    game->console->close();
    // A relaunch that came first owns the client now: its own watcher sends
    // the one "exited", once that game has ended.
    if (!hand_over_or_clean_up(*state, client_id, *game))
        emit(*state->events, StatePayload::exited(client_id, std::nullopt));
    // A game that could not be killed is still reaped when it ends.
    if (!settled) game->process.wait();
}

namespace {

core::CoreError thread_failure(const std::system_error& e) { return core::CoreError(core::OsError(e.code())); }

}  // namespace

std::expected<void, core::CoreError> track_game(std::shared_ptr<AppState> state, GameSlot slot,
                                                platform::StartedProcess started,
                                                std::optional<std::filesystem::path> args_file) {
    auto game = std::make_shared<GameProcess>(std::move(started.process), std::move(args_file));
    std::string client_id = slot.client_id();
    // The forwarder and the watcher start their work once the game is
    // registered and "running" has gone out: no console batch and no "exited"
    // may reach the frontend before it, however late this thread runs on.
    auto announced = std::make_shared<std::latch>(1);
    try {
        auto [sender, receiver] = OutputChannel::make();
        std::thread([state, client_id, receiver = std::move(receiver), announced, gate = game->console]() mutable {
            announced->wait();
            forward_game_output(std::move(state), std::move(client_id), std::move(receiver), std::move(gate));
        }).detach();
        if (started.stdout_pipe)
            std::thread(read_output, sender, std::move(started.stdout_pipe), OutputStream::Stdout).detach();
        if (started.stderr_pipe)
            std::thread(read_output, sender, std::move(started.stderr_pipe), OutputStream::Stderr).detach();
        // The launch's own sending end goes here, so the channel closes when
        // both readers have ended.
        std::thread([state, client_id, game, announced] {
            announced->wait();
            watch_exit(state, client_id, game);
        }).detach();
    } catch (const std::system_error& e) {
        // Threads that did start end with the game's pipes; no watcher was started.
        announced->count_down();
        (void)game->process.kill_group();
        game->process.wait();
        if (game->args_file) (void)core::remove_file(*game->args_file);
        return std::unexpected(thread_failure(e));
    }
    slot.fill(game);
    emit(*state->events, StatePayload::of(client_id, states::kRunning));
    announced->count_down();
    return {};
}

}  // namespace orvalis::app
