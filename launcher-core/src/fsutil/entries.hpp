#pragma once

// Looking at folder entries and single paths without reaching for the OS
// directly: listings and sizes that never follow a link unless asked, and
// the removal of one file.

#include "errors/os_error.hpp"
#include "fsutil/fd.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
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

// What stands at `name` in the folder `dirfd` itself (a link is a Link); none
// when nothing does.
std::expected<std::optional<PathInfo>, OsError> entry_info_at(int dirfd, const char* name);

// What stands at `path` itself (a link is a Link), or none when it cannot be examined.
std::optional<PathInfo> entry_info(const std::filesystem::path& path);
// What `path` leads to with links followed, or none.
std::optional<PathInfo> target_info(const std::filesystem::path& path);

}  // namespace orvalis::core
