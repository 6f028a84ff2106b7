#include "fsutil/fsutil.hpp"

#include "fsutil/fd.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalis::core {

std::expected<RelPath, std::string> checked_relative_path(std::string_view path) {
    auto refuse = [&] { return std::unexpected(fmt::format("небезопасный путь: {}", path)); };
    if (path.empty() || path.front() == '/') return refuse();
    // Drive forms ("C:", "C:\") are refused on every platform.
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return refuse();
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7f || c == '\\') return refuse();
        // U+0080..U+009F, the C1 controls (NEL, CSI, ...), are C2 80..C2 9F.
        if (c == 0xc2 && i + 1 < path.size() && (static_cast<unsigned char>(path[i + 1]) & 0xe0) == 0x80)
            return refuse();
    }
    // One spelling per file: "a/./b", "a//b" and "a/b/" all name a/b, and
    // comparisons, cache keys and removals must all see the same text.
    std::string canonical;
    canonical.reserve(path.size());
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (part == "..") return refuse();
        if (!part.empty() && part != ".") {
            if (!canonical.empty()) canonical.push_back('/');
            canonical.append(part);
        }
        start = slash + 1;
    }
    if (canonical.empty()) return refuse();
    return RelPath(std::move(canonical));
}

std::expected<std::string, OsError> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(OsError::from_errno(errno));
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(OsError::from_errno(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

std::expected<void, OsError> write_file_synced(const fs::path& tmp, std::string_view bytes, unsigned mode) {
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(OsError::from_errno(errno));
    // A fresh file has the mode asked for, narrowed by the user's umask. One
    // left by an earlier failure keeps its own, which may be wider than a
    // secret's: take away what was not asked for, and never add anything.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || ((st.st_mode & 07777 & ~mode) != 0 && ::fchmod(fd.get(), st.st_mode & mode) != 0))
        return std::unexpected(OsError::from_errno(errno));
    if (auto w = write_all(fd.get(), bytes); !w) return w;
    // The data must be on disk before the rename makes it the file, or a
    // power loss could leave an empty document in place of the old one.
    if (::fsync(fd.get()) != 0) return std::unexpected(OsError::from_errno(errno));
    return fd.close();
}

void sync_parent(const fs::path& path) {
    // Best effort: the rename itself is durable once the folder is synced.
    fs::path dir = path.parent_path();
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string unique_suffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}() ^
                                     static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return fmt::format("{}.{:x}{:x}", ::getpid(), counter.fetch_add(1), rng() & 0xffffffu);
}

std::expected<void, OsError> write_via_temp(const fs::path& path, const fs::path& tmp, std::string_view bytes,
                                            unsigned mode) {
    if (auto w = write_file_synced(tmp, bytes, mode); !w) return w;
    if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(OsError::from_errno(errno));
    sync_parent(path);
    return {};
}

fs::path unique_temp_path(const fs::path& path) {
    fs::path tmp = path;
    tmp += "." + unique_suffix() + ".tmp";
    return tmp;
}

std::expected<void, OsError> write_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
    const fs::path tmp = unique_temp_path(path);
    auto r = write_via_temp(path, tmp, bytes, mode);
    if (!r) ::unlink(tmp.c_str());
    return r;
}

std::expected<void, OsError> remove_entry(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return std::unexpected(OsError::from_errno(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        // remove_all takes every link inside as the link itself.
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) return std::unexpected(OsError(ec));
        return {};
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(OsError::from_errno(errno));
    return {};
}

std::expected<int, OsError> create_fresh_file(const fs::path& path, unsigned mode) {
    if (auto gone = remove_entry(path); !gone) return std::unexpected(std::move(gone.error()));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(OsError::from_errno(errno));
    return fd;
}

std::expected<int, OsError> open_truncated(const fs::path& path, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(OsError::from_errno(errno));
    return fd;
}

std::expected<void, OsError> create_dirs(const fs::path& path) {
    if (path.empty()) return {};
    std::error_code ec;
    // mkdir's own answer for a path taken by a file; the library would say
    // "Not a directory" instead.
    if (auto st = fs::status(path, ec); !ec && fs::exists(st) && !fs::is_directory(st))
        return std::unexpected(OsError::from_errno(EEXIST));
    ec.clear();
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(OsError(ec));
    return {};
}

std::expected<void, OsError> rename_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(OsError::from_errno(errno));
    return {};
}

bool is_plain_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace orvalis::core
