#pragma once

// The native side's named events and their payloads, defined once for every
// sender, and where events go (the windows, a test, orvalis-cmd's event file).
//
// Payloads other than progress are maps: their keys are written in byte order
// and a key the payload does not carry is left out. Progress is a record
// written in its field order.

#include "json/value.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kStateEvent = "launcher://state";
inline constexpr std::string_view kProgressEvent = "launcher://progress";
inline constexpr std::string_view kAuthEvent = "launcher://auth";
inline constexpr std::string_view kStdoutEvent = "launcher://mc-stdout";
inline constexpr std::string_view kUpdateEvent = "launcher://update";

// The `state` texts of launcher://state.
namespace states {
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kSyncing = "syncing";
inline constexpr std::string_view kRuntime = "runtime";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kLaunching = "launching";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kExited = "exited";
}  // namespace states

// The payload structs refer to the sender's texts: build, write and send them at once.

// launcher://state. Use the builders: each gives exactly the keys its state carries.
struct StatePayload {
    std::string_view state{};
    std::optional<std::string_view> client_id{};
    std::optional<std::string_view> detail{};
    // Carried by "exited" only; an inner none (exit code unknown) is written as null.
    std::optional<std::optional<std::int32_t>> code{};

    // {"state":"ready"}: the shell's set-up, without a client.
    static StatePayload ready();
    // {"clientId","state"}: "queued", "syncing", "ready", "running".
    static StatePayload of(std::string_view client_id, std::string_view state);
    // {"clientId","detail","state"}: "error", "runtime", "launching".
    static StatePayload with_detail(std::string_view client_id, std::string_view state, std::string_view detail);
    // {"clientId","code","state"} with state "exited"; none is null.
    static StatePayload exited(std::string_view client_id, std::optional<std::int32_t> code);

    json::Value to_json() const;
};

// launcher://progress, fields in this order.
struct ProgressPayload {
    static constexpr std::string_view kDownload = "download";  // sync_and_verify
    static constexpr std::string_view kRepair = "repair";      // verify_files_full

    std::string_view client_id{};
    std::string_view stage{};
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::string_view current{};

    json::Value to_json() const;
};

// One console line of launcher://mc-stdout.
struct StdoutLine {
    bool is_stderr = false;
    std::string text{};
};

// launcher://mc-stdout: {"clientId", "lines": [[isStderr, line], ...]} in arrival order.
struct StdoutPayload {
    std::string_view client_id{};
    std::span<const StdoutLine> lines{};

    json::Value to_json() const;
};

// launcher://update.
struct UpdatePayload {
    // {"bytesDone":N,"bytesTotal":N,"stage":"downloading"}
    static json::Value downloading(std::uint64_t bytes_done, std::uint64_t bytes_total);
    // {"stage":"installing"}
    static json::Value installing();
};

// launcher://auth carries the sign-in payloads built by the deep-link sign-in.

class EventSink {
public:
    virtual ~EventSink() = default;
    // Delivers one event. It may be called from any thread at the same time;
    // events of one thread arrive in the order sent. Sending is best effort:
    // a sink that cannot deliver drops the event, and callers never learn of it.
    virtual void emit(std::string_view event, const json::Value& payload) = 0;
};

// Drops every event.
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, const json::Value&) override {}
};

// Each payload sent under its own event's name, so that no payload goes out
// under another; best effort, as EventSink::emit.
void emit(EventSink& sink, const StatePayload& payload);     // launcher://state
void emit(EventSink& sink, const ProgressPayload& payload);  // launcher://progress
void emit(EventSink& sink, const StdoutPayload& payload);    // launcher://mc-stdout

}  // namespace orvalis::app
