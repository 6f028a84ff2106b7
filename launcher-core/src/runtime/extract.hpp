#pragma once

// Unpacking a runtime archive (ZIP, or gzip-compressed tar) into a folder:
// regular files only, each entry's name checked before anything is written.

#include "runtime/error.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace orvalis::core {

class Root;
class RelPath;

// The relative path ("/" between components) an entry name stands for. Both
// "/" and "\" separate; "." and empty components are dropped and ".." climbs
// one level. An empty answer means the name names nothing (skipped). The
// name is unsafe, and answered as the error (a Message holding the name as
// given), when it holds a NUL, starts with a separator (a root or a network
// share), has a drive component ("C:") or climbs above the top.
std::expected<std::string, CoreError> entry_relative_path(std::string_view name);

enum class ArchiveKind { Zip, TarGz };

// ".zip" at the end of the segment, in exactly these lower-case letters, is a
// ZIP archive; anything else is a gzip-compressed tar archive.
ArchiveKind archive_kind(std::string_view segment);

// Relative paths (as entry_relative_path gives them) of the files to be made
// executable whatever the archive says.
using ExecutableSet = std::set<std::string, std::less<>>;

// Writes every regular-file entry of the archive `archive_name` below `from`
// (only those in `listed`, when it is given: what the runtime's manifest
// names; any other entry is left in the archive) into the folder `dest`, both read and written through the rooted layer
// (no link on the way is followed). Folder entries, links and other special entries are skipped, so a folder exists
// only as the parent of a file. A file gets mode 0755 when it is in `executables` or, in a tar archive, its entry has
// the owner-execute bit; otherwise 0644 (both narrowed by the umask).
//
// Failures: the archive file cannot be opened (a link there included), a folder or file cannot be
// made or written, or entry data cannot be read: OsError. The archive's
// structure cannot be read (not ZIP, not gzip, not tar, a broken entry head)
// or an entry name is unsafe ("небезопасный путь: {}" with the name as the
// archive gives it; a name with control characters too): Archive.
std::expected<void, RuntimeError> extract_archive(const Root& from, const RelPath& archive_name, ArchiveKind kind,
                                                  const Root& dest, const ExecutableSet& executables = {},
                                                  const ExecutableSet* listed = nullptr);

}  // namespace orvalis::core
