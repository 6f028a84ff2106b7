#include "game/game_process.hpp"

#include "game/game_tree.hpp"

#include "errors/os_error.hpp"
#include "fsutil/entries.hpp"
#include "text/utf8.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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
// How long "exited" waits for the lines a game wrote before its end to come
// out of its pipes; the rest follow it.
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

}  // namespace

std::string console_line(std::string_view bytes) {
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.remove_suffix(1);
    return core::utf8_lossy(bytes);
}

namespace {

// One console line as its bytes arrive: the first kConsoleLineCap bytes are
// kept, the rest only counted.
class LineBuilder {
public:
    void append(std::string_view piece) {
        // A few bytes past the cap show where the character at the cap starts.
        const std::size_t room = kKept - std::min(kept_.size(), kKept);
        kept_.append(piece.substr(0, std::min(room, piece.size())));
        total_ += piece.size();
    }
    bool empty() const { return total_ == 0; }
    OutputLine finish(bool is_stderr) {
        OutputLine line{is_stderr, {}};
        if (total_ > kConsoleLineCap) {
            // Cut at a character's start, so the cut leaves no broken character.
            std::size_t cut = kConsoleLineCap;
            while (cut > 0 && (static_cast<unsigned char>(kept_[cut]) & 0xC0) == 0x80) --cut;
            kept_.resize(cut);
            line.text = console_line(kept_) + fmt::format(fmt::runtime(kLongLineMark), total_);
        } else {
            line.text = console_line(kept_);
        }
        kept_.clear();
        total_ = 0;
        return line;
    }

private:
    static constexpr std::size_t kKept = kConsoleLineCap + 4;
    std::string kept_;
    std::size_t total_ = 0;
};

}  // namespace

void read_output(OutputChannel::Sender sender, platform::UniqueFd pipe, OutputStream stream) {
    const bool is_stderr = stream == OutputStream::Stderr;
    LineBuilder partial;
    // A CR was the last line end seen: a LF or more CRs right after it
    // belong to the same end; anything else starts the next line.
    bool after_cr = false;
    char buf[kReadBufferSize];
    std::vector<OutputLine> lines;
    for (;;) {
        ssize_t n = ::read(pipe.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;  // a read error ends the stream; a partial line is lost with it
        if (n == 0) {
            if (after_cr || !partial.empty()) {
                lines.push_back(partial.finish(is_stderr));
                sender.send(std::move(lines));
            }
            break;
        }
        const std::string_view chunk(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        while (start < chunk.size()) {
            if (after_cr) {
                if (chunk[start] == '\r') {
                    ++start;
                    continue;
                }
                after_cr = false;
                lines.push_back(partial.finish(is_stderr));
                if (chunk[start] == '\n') {
                    ++start;
                    continue;
                }
            }
            const std::size_t end = chunk.find_first_of("\r\n", start);
            if (end == std::string_view::npos) {
                partial.append(chunk.substr(start));
                break;
            }
            partial.append(chunk.substr(start, end - start));
            if (chunk[end] == '\n') {
                lines.push_back(partial.finish(is_stderr));
            } else {
                after_cr = true;  // a progress bar's redraw, or the CR of a CR LF
            }
            start = end + 1;
        }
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
    auto last_flush = state->clocks.monotonic_now();
    auto interval_over = [&] { return state->clocks.monotonic_now() - last_flush >= kFlushInterval; };
    std::vector<OutputLine> batch;
    batch.reserve(kBatchLines);
    std::size_t batch_bytes = 0;
    std::deque<OutputLine> arrived;
    // Only a batch that goes out is a flush: a silence does not move the
    // time the interval is measured from, so the first line after one goes
    // out at once.
    auto flush = [&] {
        if (batch.empty()) return;
        last_flush = state->clocks.monotonic_now();
        batch_bytes = 0;
        if (!gate) return emit_output(*state, client_id, batch);
        // Lines read after the game was killed are dropped.
        if (!gate->while_open([&] { emit_output(*state, client_id, batch); })) batch.clear();
    };
    for (;;) {
        // Lines that wait go out once the interval is over; with none, only
        // a line or the channel's end wakes the forwarder.
        const auto wait = batch.empty() ? kIdleWait : kFlushInterval;
        auto result = receiver.receive(arrived, Clock::now() + wait);
        if (result == OutputChannel::Receiver::Result::Closed) {
            flush();
            if (gate) gate->mark_drained();
            return;
        }
        // Lines that arrived together are taken one by one, as if each had
        // been waited for: the batch limits and the interval hold per line.
        while (!arrived.empty()) {
            batch_bytes += arrived.front().text.size();
            batch.push_back(std::move(arrived.front()));
            arrived.pop_front();
            if (batch.size() >= kBatchLines || batch_bytes >= kBatchBytes || interval_over()) flush();
        }
        if (interval_over()) flush();
    }
}

void forward_output(std::shared_ptr<AppState> state, std::string client_id, OutputChannel::Receiver receiver) {
    forward_game_output(std::move(state), std::move(client_id), std::move(receiver), nullptr);
}

namespace {

// Whether the client has a newer game, or a launch holding its place, that
// the next "exited" belongs to.
bool handed_over(AppState& state, const std::string& client_id) {
    std::scoped_lock lock(state.running_games.mutex);
    return state.running_games.entries.contains(client_id);
}

// Whether the client's entry is still this game, under the running-games lock.
bool still_ours(const AppState& state, const std::string& client_id, const std::shared_ptr<GameProcess>& game) {
    auto it = state.running_games.entries.find(client_id);
    return it != state.running_games.entries.end() && it->second == game;
}

}  // namespace

void watch_exit(std::shared_ptr<AppState> state, std::string client_id, std::shared_ptr<GameProcess> game) {
    for (;;) {
        bool running = false;
        std::this_thread::sleep_for(state->game_watch_interval);
        {
            std::scoped_lock lock(state->running_games.mutex);
            // Killed, found ended by a running check, or replaced: no longer ours to report.
            if (!still_ours(*state, client_id, game)) break;
            running = game->process.poll() == platform::ChildProcess::Status::Running;
        }
        // Orphans of the game that ended meanwhile are reaped as the tree is looked at.
        if (running) {
            (void)game_tree(*state, *game);
            continue;
        }
        // What the game started ends with it: after a short grace, whatever
        // of it is left (also outside its group) is killed, and "exited"
        // waits until the last of it is gone. The entry stays meanwhile, so
        // no relaunch comes between.
        if (!wait_game_tree_gone(*state, *game, kTreeGrace)) (void)kill_game_tree(*state, *game);
        // The lines the game wrote before its end go out before "exited"
        // when they can within kDrainLimit; the entry stays meanwhile, so no
        // relaunch's lines come between. Whatever is still on its way after
        // that (a console that falls behind a flood, a pipe a process of the
        // game still holds) goes out after "exited": no line is dropped.
        game->console->wait_drained(kDrainLimit);
        std::optional<std::int32_t> code;
        {
            std::scoped_lock lock(state->running_games.mutex);
            if (!still_ours(*state, client_id, game)) break;
            if (game->process.poll() == platform::ChildProcess::Status::Ended) code = game->process.collect_exit_code();
            state->running_games.entries.erase(client_id);
        }
        emit(*state->events, StatePayload::exited(client_id, code));
        return;
    }
    const bool settled = settle(*game);
    // Nothing of this game shows after its end or among a relaunch's lines.
    game->console->close();
    // A relaunch that came first owns the client now: its own watcher sends
    // the one "exited", once that game has ended.
    if (!handed_over(*state, client_id)) emit(*state->events, StatePayload::exited(client_id, std::nullopt));
    // A game that could not be killed is still reaped when it ends.
    if (!settled) game->process.wait();
}

namespace {

core::CoreError thread_failure(const std::system_error& e) { return core::CoreError(core::OsError(e.code())); }

}  // namespace

std::expected<void, core::CoreError> track_game(std::shared_ptr<AppState> state, GameSlot slot,
                                                platform::StartedProcess started, std::string tree_mark) {
    auto game = std::make_shared<GameProcess>(std::move(started.process), std::move(tree_mark));
    if (struct stat lock{}; slot.folder_lock() >= 0 && ::fstat(slot.folder_lock(), &lock) == 0) {
        game->lock_device = lock.st_dev;
        game->lock_inode = lock.st_ino;
    }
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
        (void)kill_game_tree(*state, *game);
        game->process.wait();
        return std::unexpected(thread_failure(e));
    }
    slot.fill(game);
    emit(*state->events, StatePayload::of(client_id, states::kRunning));
    announced->count_down();
    return {};
}

}  // namespace orvalis::app
