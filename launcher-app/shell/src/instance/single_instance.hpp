#pragma once

// One running copy per user: the first start listens on a Unix-domain socket
// named after the application identifier; a later start finds it, hands over
// its command line and working folder, and ends.
//
// The socket lives in $XDG_RUNTIME_DIR when that is an absolute path, else in
// the data directory, when that folder is this user's and nobody else may
// write in it and the socket's path fits an address; otherwise in a short
// private folder of this user's (instance_socket_path). Only peers of the
// same user are listened to (their uid is read with SO_PEERCRED); a socket
// file that nobody listens on any more is replaced.

#include "errors/errors.hpp"
#include "platform/environment.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvalis::shell {

// What a later start handed over.
struct SecondStart {
    std::vector<std::string> argv;  // program path first
    std::string cwd;
};

// "<identifier>.sock" in $XDG_RUNTIME_DIR (absolute), else in `data_dir`:
// where the socket would be by name alone.
std::filesystem::path named_socket_path(std::string_view identifier, const platform::EnvLookup& env,
                                        const std::filesystem::path& data_dir);

// The longest socket path an address holds.
std::size_t max_socket_path();

// Where the socket goes: named_socket_path when its folder is a real folder
// (no link) of this user's that neither group nor others may write, and the
// path fits an address. Otherwise "<identifier>.sock" in the private folder
// "socket" under the data folder (mode 0700, made when missing; one of ours
// left too open is closed), so every start with the same data folder finds
// the same socket and no other user can take its place first. When that
// path does not fit an address, the folder is named through a descriptor
// kept open for the life of the process ("/proc/self/fd/N/<identifier>.sock").
// The text says why none could be had (the "socket" folder is a link or
// another user's).
std::expected<std::filesystem::path, core::CoreError> instance_socket_path(std::string_view identifier,
                                                                           const platform::EnvLookup& env,
                                                                           const std::filesystem::path& data_dir);

// The longest hand-over message read.
inline constexpr std::size_t kMaxSecondStart = 1u << 20;

// The message a later start sends, byte for byte whatever the texts hold:
// the header "orvalis-second-start", the working folder and every argument,
// each ended by a NUL (none of them can hold one).
std::string encode_second_start(const SecondStart& start);
// None for anything that is not such a message.
std::optional<SecondStart> decode_second_start(std::string_view text);

// The listening socket of the first start. Moving keeps one owner; the
// destructor releases the socket.
class InstanceGuard {
public:
    // Takes over a listening descriptor bound at `path` (acquire_instance makes one).
    InstanceGuard(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    InstanceGuard(InstanceGuard&& other) noexcept;
    InstanceGuard& operator=(InstanceGuard&& other) noexcept;
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;
    ~InstanceGuard();

    // The listening descriptor (non-blocking), for the event loop to watch;
    // -1 once released.
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // Takes one waiting connection of a peer of this user, if any: its
    // descriptor (non-blocking, close-on-exec), for the caller to own. None
    // when nothing waits; a peer of another user is closed at once.
    std::optional<int> accept_peer();

    // accept_peer, then reads what the peer sent, waiting in this thread (at
    // most kMaxSecondStart bytes, for at most `read_limit_ms`). None when
    // nothing waits, when the peer belongs to another user, or when it sent
    // no valid message; the connection is closed in every case. The running
    // program reads on its event loop instead (HandoverReader).
    std::optional<SecondStart> accept_one(int read_limit_ms = 2000);

    // Closes the socket and removes its file, so that the next start becomes
    // the first. Idempotent.
    void release();

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// The running copy took the command line over: this start ends (exit 0).
struct HandedOver {};
// No guard could be set up (the text says why); the program runs unguarded.
struct GuardUnavailable {
    std::string reason;
};
using GuardOutcome = std::variant<InstanceGuard, HandedOver, GuardUnavailable>;

// The longest wait for the lock beside the socket, which starts at the same
// moment hold only while they decide.
inline constexpr int kLockWaitMs = 5000;

// Listens at `socket_path`, or, when a copy of the same user already listens
// there, sends it `start` and answers HandedOver. Starts decide one after the
// other under "<socket_path>.lock", opened without following a link; a lock
// held longer than `lock_wait_ms` leaves this start unguarded.
GuardOutcome acquire_instance(const std::filesystem::path& socket_path, const SecondStart& start,
                              int lock_wait_ms = kLockWaitMs);

}  // namespace orvalis::shell
