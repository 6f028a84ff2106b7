/*
 * Decides whether a start becomes the listening copy or passes its command line to the one already
 * listening. instance_socket_path picks the path; acquire_instance takes it and, under a file
 * lock, first tries to connect. If a copy answers, the message from encode_second_start is sent;
 * if nobody does, a stale file is cleared and a new socket bound. The resulting InstanceGuard owns
 * both the descriptor and the socket file, and its accept_one reads a later start's bytes up to
 * the end of the stream for decode_second_start. Expected failures come back as values that carry
 * a reason.
 */
#include "instance/single_instance.hpp"

#include "errors/os_error.hpp"
#include "fsutil/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace orvalis::shell {
namespace {

namespace fs = std::filesystem;

// Opens the message, so that decode_second_start can refuse bytes that come from something else.
constexpr std::string_view kHeader = "orvalis-second-start";
constexpr int kSendLimitMs = 2000;

// A path as long as sun_path is refused, because the zeroed rest must leave a closing NUL: on
// Linux the field has 108 bytes, so a path of 107 passes and one of 108 does not. An empty path is
// refused too, since on Linux a name that begins with NUL means an abstract address, not a file.
bool fill_address(const fs::path& path, sockaddr_un& addr) {
    const std::string& p = path.native();
    if (p.empty() || p.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.data(), p.size());
    return true;
}

// The kernel supplies these credentials, not the peer. A failed query counts as another user.
bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == ::geteuid();
}

bool send_all(int fd, std::string_view bytes) {
    // One deadline covers the whole message, so a reader that drains a few bytes at a time cannot
    // stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendLimitMs);
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error instead of a SIGPIPE that
        // would end this process. MSG_DONTWAIT is needed because try_connect hands out a blocking
        // socket, on which the deadline could not be kept.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // The result of poll is not needed: the next send shows whether there is room, and if
            // not the deadline is checked again.
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, static_cast<int>(left.count()));
            continue;
        }
        return false;
    }
    return true;
}

// The socket's folder under the data folder when the runtime folder will not do.
constexpr std::string_view kSocketFolder = "socket";

// A real folder (no link) of this user's that neither group nor others may
// write. One of ours that is too open is closed to mode 0700 when `tighten`.
bool is_private_folder(const fs::path& folder, bool tighten = false) {
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // Read access does not matter here: 0755 passes as it is, 0775 only by being tightened to
    // 0700.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return tighten && ::chmod(folder.c_str(), 0700) == 0;
}

// Takes `fd`'s lock, waiting at most `limit_ms`.
bool lock_within(int fd, int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        // flock has no time limit of its own, so the lock is tried without blocking every 10 ms.
        // The first try comes before the deadline check, so a limit of 0 still takes a free lock.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(10000);
    }
}

enum class Connect { Listening, Nobody, Failed };

// Tries the running copy at `addr`; on success `out` holds the connection.
Connect try_connect(const sockaddr_un& addr, int& out, std::string& why) {
    core::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0) {
        why = fmt::format("socket: {}", core::os_error_text(errno));
        return Connect::Failed;
    }
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        out = s.release();
        return Connect::Listening;
    }
    const int err = errno;
    // ECONNREFUSED means a socket file with no listener behind it, ENOENT no file at all; after
    // either the caller may bind. Other errors must not count as Nobody, because acquire_instance
    // would then remove a socket file that may still be in use.
    if (err == ECONNREFUSED || err == ENOENT) return Connect::Nobody;
    why = fmt::format("connect: {}", core::os_error_text(err));
    return Connect::Failed;
}

}  // namespace

fs::path named_socket_path(std::string_view identifier, const platform::EnvLookup& env, const fs::path& data_dir) {
    const std::string name = fmt::format("{}.sock", identifier);
    // A relative value is passed over: it would name a different folder for each working
    // directory, and two starts would not meet.
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && fs::path(*runtime).is_absolute()) {
        return fs::path(*runtime) / name;
    }
    return data_dir / name;
}

std::size_t max_socket_path() { return sizeof(sockaddr_un::sun_path) - 1; }

std::expected<fs::path, core::CoreError> instance_socket_path(std::string_view identifier,
                                                              const platform::EnvLookup& env,
                                                              const fs::path& data_dir) {
    const fs::path named = named_socket_path(identifier, env, data_dir);
    // parent_path is empty when the name has no folder part, as with an empty data_dir; the folder
    // check needs a path it can look up.
    const fs::path folder = named.parent_path().empty() ? fs::path(".") : named.parent_path();
    if (named.native().size() <= max_socket_path() && is_private_folder(folder)) return named;

    // A folder of its own under the data folder, never a shared name that
    // another user could take first.
    const fs::path own = data_dir / kSocketFolder;
    std::error_code ignored;
    fs::create_directories(data_dir, ignored);  // start-up has made it; a test may not have
    // The mode is given at creation, so the folder is at no moment open to others. An existing
    // entry of whatever kind passes this line; the next check decides whether it is a real folder
    // of this user's.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return core::failure(fmt::format("{}: {}", own.string(), core::os_error_text(errno)));
    if (!is_private_folder(own, true))
        return core::failure(fmt::format("{}: not a private folder of this user's", own.string()));
    const std::string file = fmt::format("{}.sock", identifier);
    if ((own / file).native().size() <= max_socket_path()) return own / file;

    // Too long for an address: the folder is reached through a descriptor
    // this process keeps open for its whole life. Every start opens its own,
    // and all of them name the same folder.
    const int fd = ::open(own.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return core::failure(fmt::format("{}: {}", own.string(), core::os_error_text(errno)));
    // With descriptor 7 this gives "/proc/self/fd/7/<identifier>.sock", whose length no longer
    // depends on the data folder. A very long identifier can still exceed the limit.
    const fs::path through = fs::path(fmt::format("/proc/self/fd/{}", fd)) / file;
    if (through.native().size() > max_socket_path()) {
        ::close(fd);
        return core::failure(fmt::format("{}: path too long for a socket", (own / file).string()));
    }
    return through;
}

// For cwd "/home/u" and argv {"orvalis", ""} the result is the header, NUL, "/home/u", NUL,
// "orvalis", NUL, NUL: an empty argument survives as a NUL with nothing before it.
std::string encode_second_start(const SecondStart& start) {
    std::string out(kHeader);
    out += '\0';
    out += start.cwd;
    out += '\0';
    for (const auto& a : start.argv) {
        out += a;
        out += '\0';
    }
    return out;
}

std::optional<SecondStart> decode_second_start(std::string_view text) {
    // The size test comes before the index, so a text that is just the header is refused without
    // reading past its end.
    if (!text.starts_with(kHeader) || text.size() <= kHeader.size() || text[kHeader.size()] != '\0')
        return std::nullopt;
    text.remove_prefix(kHeader.size() + 1);
    // The closing NUL guarantees that each find below succeeds. Without it a cut-off message would
    // give npos, npos + 1 would wrap to 0, and the loop would never end.
    if (text.empty() || text.back() != '\0') return std::nullopt;
    std::vector<std::string> fields;
    while (!text.empty()) {
        const std::size_t end = text.find('\0');
        fields.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    SecondStart start;
    // The text was not empty, so at least this field exists. A message without arguments decodes
    // to an empty argv, so a reader cannot count on a program path being there.
    start.cwd = std::move(fields.front());
    start.argv.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
    return start;
}

// The source is left with -1, so its destructor neither closes the descriptor nor removes the
// socket file that now belongs to this object.
InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept {
    if (this != &other) {
        // The guard's own socket goes first, or its descriptor and file would be left behind. The
        // self-check above matters because this call would otherwise destroy the very socket being
        // assigned.
        release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

InstanceGuard::~InstanceGuard() { release(); }

void InstanceGuard::release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    struct stat there {};
    // The file is removed only if a socket is what stands at the path, so another kind of file put
    // there stays.
    if (::lstat(path_.c_str(), &there) == 0 && S_ISSOCK(there.st_mode)) ::unlink(path_.c_str());
}

std::optional<int> InstanceGuard::accept_peer() {
    if (fd_ < 0) return std::nullopt;
    for (;;) {
        core::UniqueFd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (conn.get() < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // A peer of another user is closed by `conn` at the end of this round, and the loop goes
        // on to the next waiting connection instead of reporting none.
        if (same_user(conn.get())) return conn.release();
    }
}

std::optional<SecondStart> InstanceGuard::accept_one(int read_limit_ms) {
    auto peer = accept_peer();
    if (!peer) return std::nullopt;
    core::UniqueFd conn(*peer);
    std::string message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(read_limit_ms);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
        if (n > 0) {
            message.append(buf, static_cast<std::size_t>(n));
            // Checked after each chunk, so the buffer passes the limit by at most one chunk of
            // 4096 bytes. A message of exactly kMaxSecondStart bytes is still accepted.
            if (message.size() > kMaxSecondStart) return std::nullopt;
            continue;
        }
        // End of stream is the only sign that the message is complete, as it carries no length.
        // The sender gives it by closing its connection.
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{conn.get(), POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(left.count()));
    }
    return decode_second_start(message);
}

// The order matters: lock, connect, clear the stale file, bind, listen. The lock is held until the
// function returns, so no other start can get between the failed connect and the listen and remove
// a socket that is about to be used.
GuardOutcome acquire_instance(const fs::path& socket_path, const SecondStart& start, int lock_wait_ms) {
    sockaddr_un addr{};
    if (!fill_address(socket_path, addr)) {
        return GuardUnavailable{fmt::format("{}: path too long for a socket", socket_path.string())};
    }
    // Starts at the same moment decide one after the other.
    const fs::path lock_path = socket_path.string() + ".lock";
    core::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (lock.get() < 0) return GuardUnavailable{fmt::format("{}: {}", lock_path.string(), core::os_error_text(errno))};
    struct stat lock_st {};
    // Looks at the opened descriptor, not at the path, so the file checked is the file that gets
    // locked.
    if (::fstat(lock.get(), &lock_st) != 0 || !S_ISREG(lock_st.st_mode) || lock_st.st_uid != ::geteuid()) {
        return GuardUnavailable{fmt::format("{}: not a file of this user's", lock_path.string())};
    }
    if (!lock_within(lock.get(), lock_wait_ms)) {
        return GuardUnavailable{fmt::format("{}: held for more than {} ms", lock_path.string(), lock_wait_ms)};
    }

    std::string why;
    int conn = -1;
    switch (try_connect(addr, conn, why)) {
        case Connect::Listening: {
            core::UniqueFd c(conn);
            // Comes before the send, so that the command line is not given to another user's
            // process.
            if (!same_user(c.get()))
                return GuardUnavailable{fmt::format("{}: held by another user", socket_path.string())};
            if (!send_all(c.get(), encode_second_start(start))) {
                return GuardUnavailable{fmt::format("{}: the running copy took nothing", socket_path.string())};
            }
            // Leaving the scope closes `c`, which gives the reader its end of stream. No reply is
            // awaited.
            return HandedOver{};
        }
        case Connect::Failed: return GuardUnavailable{fmt::format("{}: {}", socket_path.string(), why)};
        case Connect::Nobody: break;
    }

    // A socket file nobody listens on is what a copy that died left behind.
    struct stat st {};
    // bind fails with EADDRINUSE while a file exists at the path, so the leftover has to go first.
    // Anything other than a socket is left alone and reported.
    if (::lstat(socket_path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return GuardUnavailable{fmt::format("{}: not a socket", socket_path.string())};
        if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
            return GuardUnavailable{fmt::format("{}: {}", socket_path.string(), core::os_error_text(errno))};
        }
    }
    core::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.get() < 0) return GuardUnavailable{fmt::format("socket: {}", core::os_error_text(errno))};
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return GuardUnavailable{fmt::format("{}: {}", socket_path.string(), core::os_error_text(errno))};
    }
    (void)::chmod(socket_path.c_str(), 0600);
    if (::listen(s.get(), 16) != 0) {
        // Saved before unlink, which may overwrite errno.
        const int err = errno;
        ::unlink(socket_path.c_str());
        return GuardUnavailable{fmt::format("{}: {}", socket_path.string(), core::os_error_text(err))};
    }
    return InstanceGuard(s.release(), socket_path);
}

}  // namespace orvalis::shell
