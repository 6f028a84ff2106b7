#include "fsutil/tree.hpp"

#include "fsutil/fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;

std::unexpected<OsError> os_fail(int err) { return std::unexpected(OsError::from_errno(err)); }

// The names in the folder open at `dir_fd`, without "." and "..".
std::expected<std::vector<std::string>, OsError> names_in(int dir_fd) {
    const int listing_fd = ::dup(dir_fd);
    if (listing_fd < 0) return os_fail(errno);
    DIR* d = ::fdopendir(listing_fd);
    if (d == nullptr) {
        const int err = errno;
        ::close(listing_fd);
        return os_fail(err);
    }
    ::rewinddir(d);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return os_fail(err);
    return names;
}

std::expected<void, OsError> remove_at(int dir_fd, const std::string& name);

// Everything inside the folder open at `dir_fd`, except `keep` when given.
std::expected<void, OsError> empty_folder(int dir_fd, std::string_view keep) {
    auto names = names_in(dir_fd);
    if (!names) return std::unexpected(std::move(names.error()));
    for (const auto& name : *names) {
        if (!keep.empty() && name == keep) continue;
        if (auto removed = remove_at(dir_fd, name); !removed) return removed;
    }
    return {};
}

std::expected<void, OsError> remove_at(int dir_fd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return os_fail(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        UniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0) return os_fail(errno);
        if (auto emptied = empty_folder(sub.get(), {}); !emptied) return emptied;
        if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return os_fail(errno);
        return {};
    }
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return os_fail(errno);
    return {};
}

bool is_marker(int dir_fd, std::string_view marker) {
    struct stat st {};
    return ::fstatat(dir_fd, std::string(marker).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::expected<void, OsError> remove_entry_at(int dir_fd, const std::string& name) { return remove_at(dir_fd, name); }

std::expected<MarkedState, OsError> marked_state(const fs::path& dir, std::string_view marker) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return MarkedState::Absent;
        return os_fail(errno);
    }
    if (!S_ISDIR(st.st_mode)) return MarkedState::Foreign;
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return MarkedState::Foreign;
        return os_fail(errno);
    }
    if (is_marker(fd.get(), marker)) return MarkedState::Marked;
    auto names = names_in(fd.get());
    if (!names) return std::unexpected(std::move(names.error()));
    return names->empty() ? MarkedState::Empty : MarkedState::Foreign;
}

std::expected<void, OsError> remove_marked_tree(const fs::path& dir, std::string_view marker) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return os_fail(errno == ELOOP || errno == ENOTDIR ? EEXIST : errno);
    if (!is_marker(fd.get(), marker)) return os_fail(EEXIST);
    if (auto emptied = empty_folder(fd.get(), marker); !emptied) return emptied;
    if (::unlinkat(fd.get(), std::string(marker).c_str(), 0) != 0) return os_fail(errno);
    fd = UniqueFd();
    if (::unlinkat(AT_FDCWD, dir.c_str(), AT_REMOVEDIR) != 0) return os_fail(errno);
    return {};
}

std::expected<int, OsError> open_below_without_links(const fs::path& base, const fs::path& rel, int flags) {
    UniqueFd at(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0) return os_fail(errno);
    std::vector<std::string> parts;
    for (const auto& part : rel) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        if (text == ".." || text == "/") return os_fail(EINVAL);
        parts.push_back(text);
    }
    if (parts.empty()) return os_fail(EINVAL);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(::openat(at.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return os_fail(errno);
        at = UniqueFd(next.release());
    }
    const int fd = ::openat(at.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_fail(errno);
    return fd;
}

}  // namespace orvalis::core
