/*
 * Lists folders and examines single paths through the system's stat calls, with info_of turning
 * each answer into a PathInfo. Path-based calls drop the error and give an empty or partial
 * result, while descriptor-based ones report it. The entries_detail helpers serve the read_entries
 * template in the header.
 */
#include "fsutil/entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace orvalis::core {

namespace fs = std::filesystem;

namespace {

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

PathInfo info_of(const struct stat& st) {
    PathInfo info;
    info.kind = S_ISDIR(st.st_mode) ? EntryKind::Folder : S_ISLNK(st.st_mode) ? EntryKind::Link : EntryKind::Other;
    info.size = static_cast<std::uint64_t>(st.st_size);
    return info;
}

}  // namespace

std::expected<void, OsError> list_folder(UniqueFd dir, std::vector<NamedEntry>& out) {
    std::unique_ptr<DIR, DirClose> d(::fdopendir(dir.get()));
    if (!d) return std::unexpected(OsError::from_errno(errno));
    // The stream owns the descriptor only once fdopendir succeeded, so dir gives it up here and
    // not before; otherwise it would be closed twice, or leak on failure.
    const int fd = dir.release();
    errno = 0;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string_view name = e->d_name;
        struct stat st {};
        if (name != "." && name != ".." && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            out.push_back({std::string(name), info_of(st)});
        // readdir returns null both at the end and on failure, and only errno tells them apart. A
        // failed fstatat may have set it, so it is cleared before each call.
        errno = 0;
    }
    if (errno != 0) return std::unexpected(OsError::from_errno(errno));
    return {};
}

namespace entries_detail {

long read_some(int dir_fd, char* buf, std::size_t size) {
    for (;;) {
        const ssize_t n = ::getdents64(dir_fd, buf, size);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

Raw raw_at(const char* at) {
    // getdents64 fills records laid out as struct dirent64.
    unsigned short length = 0;
    std::memcpy(&length, at + offsetof(struct dirent64, d_reclen), sizeof length);
    // The name points into the caller's buffer and lasts only until the next read overwrites it;
    // length is the step to the next record.
    return {at + offsetof(struct dirent64, d_name), static_cast<unsigned char>(at[offsetof(struct dirent64, d_type)]),
            length};
}

}  // namespace entries_detail

std::vector<NamedEntry> list_entries(const fs::path& dir) {
    std::vector<NamedEntry> out;
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)list_folder(std::move(fd), out);
    return out;
}

std::expected<std::optional<PathInfo>, OsError> entry_info_at(int dirfd, const char* name) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return info_of(st);
    // Only ENOENT counts as nothing there; other failures, such as ENOTDIR or EACCES, are errors.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(OsError::from_errno(errno));
}

std::optional<PathInfo> entry_info(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return info_of(st);
}

std::optional<PathInfo> target_info(const fs::path& path) {
    struct stat st {};
    // stat follows links, so the kind here is never Link, and a dangling link gives none.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return info_of(st);
}

}  // namespace orvalis::core
