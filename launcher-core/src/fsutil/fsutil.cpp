#include "fsutil/fsutil.hpp"

#include "errors/errors.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/root.hpp"
#include "fsutil/tree.hpp"
#include "text/ascii.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>

namespace orvalis::core {

std::string unsafe_path_text(std::string_view name) { return fmt::format(fmt::runtime(kUnsafePath), name); }

std::expected<RelPath, CoreError> checked_relative_path(std::string_view path) {
    auto refuse = [&] { return failure(unsafe_path_text(path)); };
    if (path.empty() || path.front() == '/') return refuse();
    // Drive forms ("C:", "C:\") are refused on every platform.
    if (path.size() >= 2 && path[1] == ':' && ascii_alpha(path[0])) return refuse();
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

namespace {

// Whether a component is one the canonical form keeps as it is.
bool kept_part(std::string_view part) { return !part.empty() && part != "." && part != ".."; }

// Whether the check takes `path` as it is and gives it back unchanged: no
// byte the check looks at twice (controls, DEL, "\", and the lead byte of a
// C1 control, which the general way tells from other characters), no drive
// form, and only components the canonical form keeps. Anything else is
// left to the general way.
bool canonical_as_given(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.size() >= 2 && path[1] == ':' && ascii_alpha(path[0])) return false;
    std::size_t part_at = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7f || c == '\\' || c == 0xc2) return false;
        if (c == '/') {
            if (!kept_part(path.substr(part_at, i - part_at))) return false;
            part_at = i + 1;
        }
    }
    return kept_part(path.substr(part_at));
}

}  // namespace

std::expected<RelPathView, CoreError> checked_relative_view(std::string_view path) {
    if (canonical_as_given(path)) return RelPathView(path);
    auto general = checked_relative_path(path);
    if (!general) return std::unexpected(std::move(general.error()));
    if (general->text() == path) return RelPathView(path);
    return RelPathView(std::string(general->text()));
}

OsError at_path(const fs::path& path, const OsError& error) {
    if (error.names_its_file()) return error;
    return OsError::with_text(fmt::format("{}: {}", path.string(), error.text()), error.code());
}

namespace {

// This process's id, asked of the system once (and again in a child made by fork).
pid_t own_pid() {
    static std::atomic<pid_t> pid{0};
    static const bool reset_in_child = [] {
        ::pthread_atfork(nullptr, nullptr, [] { pid.store(0, std::memory_order_relaxed); });
        return true;
    }();
    (void)reset_in_child;
    pid_t p = pid.load(std::memory_order_relaxed);
    if (p == 0) {
        p = ::getpid();
        pid.store(p, std::memory_order_relaxed);
    }
    return p;
}

}  // namespace

std::string unique_suffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return fmt::format("{}.{:x}{:x}", own_pid(), counter.fetch_add(1), rng() & 0xffffffu);
}

bool is_plain_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::uint64_t> free_bytes(const fs::path& path) {
    fs::path at = path;
    struct statvfs vfs {};
    while (::statvfs(at.c_str(), &vfs) != 0) {
        if (errno != ENOENT || !at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
    const auto block = static_cast<std::uint64_t>(vfs.f_frsize);
    const auto blocks = static_cast<std::uint64_t>(vfs.f_bavail);
    return block != 0 && blocks > UINT64_MAX / block ? UINT64_MAX : blocks * block;
}

std::expected<void, NetError> check_free_space(const fs::path& path, std::uint64_t needed) {
    const auto free = free_bytes(path);
    if (!free || needed <= *free) return {};
    return std::unexpected(NetError::no_space(needed, *free));
}

}  // namespace orvalis::core
