#pragma once

// Looking at folder entries and single paths without reaching for the OS
// directly: listings and sizes that never follow a link unless asked, and
// the removal of one file.

#include "errors/os_error.hpp"
#include "fsutil/fd.hpp"

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

enum class EntryKind {
    Folder,
    Link,
    Other,  // a regular file or anything else that is neither
};

struct PathInfo {
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;  // of the entry itself: a link's size is its target text's
};

struct NamedEntry {
    std::string name;
    PathInfo info;
};

// Every entry of `dir` but "." and "..", each seen without following a link.
// A folder that cannot be opened gives none; an entry that cannot be
// examined is left out; a listing that fails part-way ends with the entries
// read so far.
std::vector<NamedEntry> list_entries(const std::filesystem::path& dir);
// The same for the open folder `dir`, which it takes over and closes; a
// listing that fails part-way keeps in `out` the entries read so far.
std::expected<void, OsError> list_folder(UniqueFd dir, std::vector<NamedEntry>& out);

// Calls `each(name, type)` (a NUL-terminated name, its d_type) for every
// entry but "." and ".." of the folder open at `dir_fd`, read straight from
// that descriptor in as few calls as the entries allow. The descriptor's
// read position moves to the end: it is for one that was opened to be
// listed once (and is used for *at calls after).
template <typename Each>
std::expected<void, OsError> read_entries(int dir_fd, Each&& each);

// What stands at `name` in the folder `dirfd` itself (a link is a Link); none
// when nothing does.
std::expected<std::optional<PathInfo>, OsError> entry_info_at(int dirfd, const char* name);

// What stands at `path` itself (a link is a Link), or none when it cannot be examined.
std::optional<PathInfo> entry_info(const std::filesystem::path& path);
// What `path` leads to with links followed, or none.
std::optional<PathInfo> target_info(const std::filesystem::path& path);

namespace entries_detail {
// One read of entries into `buf` (getdents64): the bytes read, 0 at the end, -1 (errno set) on failure.
long read_some(int dir_fd, char* buf, std::size_t size);
// The entry at `at` in what read_some gave: its name, type and length.
struct Raw {
    const char* name;
    unsigned char type;
    unsigned short length;
};
Raw raw_at(const char* at);
}  // namespace entries_detail

template <typename Each>
std::expected<void, OsError> read_entries(int dir_fd, Each&& each) {
    alignas(8) char buf[32 * 1024];
    for (;;) {
        const long n = entries_detail::read_some(dir_fd, buf, sizeof buf);
        if (n < 0) return std::unexpected(OsError::from_errno(errno));
        if (n == 0) return {};
        for (long at = 0; at < n;) {
            const auto e = entries_detail::raw_at(buf + at);
            at += e.length;
            const std::string_view name(e.name);
            if (name != "." && name != "..") each(e.name, e.type);
        }
    }
}

}  // namespace orvalis::core
