#pragma once

// Folder walks that never pass through a link: the removal of folders the
// launcher marked as its own, and opening a file below a trusted folder.

#include "errors/os_error.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::core {

// What stands at a path that a marked folder may occupy, seen without
// following a link there.
enum class MarkedState {
    Absent,   // nothing at the path
    Marked,   // a real folder holding the marker as a regular file
    Empty,    // a real folder with nothing in it
    Foreign,  // anything else: a file, a link, an unmarked folder with content
};

// Looks at `dir`; an error only when the path cannot be examined at all.
std::expected<MarkedState, OsError> marked_state(const std::filesystem::path& dir, std::string_view marker);

// Removes the marked folder `dir` with everything in it, the marker last and
// then the folder: a removal cut short at any point leaves either a folder
// that still carries the marker or an empty one, never an unmarked folder
// with content. Links inside are removed as links, never followed. Refuses
// (EEXIST) a path that is not a marked folder.
std::expected<void, OsError> remove_marked_tree(const std::filesystem::path& dir, std::string_view marker);

// Removes the entry `name` of the folder open at `dir_fd`: a folder with
// everything in it, anything else (a link included) by its own name; no link
// is followed. Nothing there is no error.
std::expected<void, OsError> remove_entry_at(int dir_fd, const std::string& name);

// Opens `base` (links followed: the caller trusts it) and then each component
// of the relative `rel` without following a link, so that nothing outside
// `base` is reached; a link on the way fails with ELOOP (or ENOTDIR for a
// link where a folder is expected). `flags` apply to the last component.
// Answers the open descriptor, which the caller closes.
std::expected<int, OsError> open_below_without_links(const std::filesystem::path& base,
                                                     const std::filesystem::path& rel, int flags);

}  // namespace orvalis::core
