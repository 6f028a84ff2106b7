#pragma once

// A started game's console and exit: two output readers, a forwarder that
// batches their lines into launcher://mc-stdout, and an exit watcher that
// reports "exited" and removes the game from the running games. The four
// threads are detached and end on their own: the readers at the end of their
// pipes, the forwarder when both readers have ended, the watcher after its
// one report.

#include "errors/errors.hpp"
#include "game/games.hpp"
#include "game/output_channel.hpp"
#include "platform/process.hpp"
#include "state/app_state.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

inline constexpr std::size_t kReadBufferSize = 8192;
inline constexpr std::size_t kBatchLines = 2000;
inline constexpr std::chrono::milliseconds kFlushInterval{100};
// A batch also goes out once its lines hold this many bytes of text.
inline constexpr std::size_t kBatchBytes = 1024 * 1024;
// How long a forwarder with nothing to send waits at a time.
inline constexpr std::chrono::seconds kIdleWait{1};
// A console line shows at most this many bytes of what the game wrote (the
// game's own log keeps it whole); the mark after a cut names the line's size.
inline constexpr std::size_t kConsoleLineCap = 64 * 1024;
inline constexpr std::string_view kLongLineMark = " … [строка обрезана: {} байт]";

// The console line of raw output bytes: every trailing LF and CR removed,
// ill-formed UTF-8 replaced by U+FFFD.
std::string console_line(std::string_view bytes);

// Registers the started game in the held slot, sends "running", and starts
// its readers, forwarder and exit watcher. `tree_mark` is the mark the
// game's processes carry (game/game_tree.hpp): they are killed with it and
// when it ends. When a thread cannot be started, the game is killed and
// reaped, nothing stays registered, and the error is an I/O error.
std::expected<void, core::CoreError> track_game(std::shared_ptr<AppState> state, GameSlot slot,
                                                platform::StartedProcess started, std::string tree_mark = {});

// Thread bodies, usable alone in tests.

// Which of the game's two output streams a pipe carries.
enum class OutputStream { Stdout, Stderr };

// Reads the pipe until its end, sending one line per LF, per CR not
// followed by a LF (a progress bar's redraw), and a last line without
// either, into the channel; closes the pipe at the end. A line over
// kConsoleLineCap bytes is cut there and marked. While the channel is full
// the reader waits, and so does the game at its pipe.
void read_output(OutputChannel::Sender sender, platform::UniqueFd pipe, OutputStream stream);

// Collects lines into batches and sends one launcher://mc-stdout per
// non-empty batch: at 2000 lines or kBatchBytes, once 100 ms have passed
// since the last batch went out (on the state's monotonic clock: a line
// after a silence goes out at once), and once more when the channel closes.
void forward_output(std::shared_ptr<AppState> state, std::string client_id, OutputChannel::Receiver receiver);

// forward_output for a started game: a batch goes out only while the game's
// console gate is open (else it is dropped), and the gate is marked drained
// after the last one.
void forward_game_output(std::shared_ptr<AppState> state, std::string client_id, OutputChannel::Receiver receiver,
                         std::shared_ptr<ConsoleGate> gate);

// Sends the batch when it is not empty and empties it.
void emit_output(const AppState& state, std::string_view client_id, std::vector<OutputLine>& batch);

// Every 2 s looks the client up: while its own game runs it sleeps again;
// then it lets the game's last lines out (waiting at most 500 ms; later ones
// follow "exited"), removes the entry, reaps the process and sends
// "exited" with the exit code (or null when its status could not be read). A game that left the running games another
// way (killed, found ended by a running check) is reaped, and "exited" goes out with null and the argument file is
// removed only while the client has no newer game or launch: a relaunch owns both, and its own watcher reports its end.
void watch_exit(std::shared_ptr<AppState> state, std::string client_id, std::shared_ptr<GameProcess> game);

}  // namespace orvalis::app
