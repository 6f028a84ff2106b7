#pragma once

// What the archive readers (runtime archives, native-library jars) share: the
// libarchive reader and the archive's descriptor, owned for one read; the
// reader's error text; an entry's name; one entry's data into a new file.

#include "errors/os_error.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace orvalis::core {

class Root;
class RelPath;

// Bytes asked of the archive file per read.
inline constexpr std::size_t kArchiveReadBlock = 32 * 1024;

struct ArchiveReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReaderFree>;

// A file descriptor closed when it goes out of scope.
class ArchiveFd {
public:
    explicit ArchiveFd(int fd) : fd_(fd) {}
    ~ArchiveFd();
    ArchiveFd(const ArchiveFd&) = delete;
    ArchiveFd& operator=(const ArchiveFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The reader's own text for its last failure, or `fallback` when it has none.
std::string archive_error_text(archive* a, std::string_view fallback);

// The entry's name as the archive gives it: UTF-8 when the archive says so
// and it converts, else the raw bytes; null when the entry has none.
const char* entry_name_of(archive_entry* e);

// The name of the ZIP entry that the reader handed over as `read_name`, as
// the archive open at `fd` stores it: the reader turns every "\" of the
// names of DOS-made entries into "/". The stored name is looked up in the
// archive's central directory: the first entry whose stored name, with "\"
// read as "/", is `read_name`. `read_name` itself when none is.
std::string stored_zip_name(int fd, std::string_view read_name);

// "/" and "\" both separate the components of an entry name.
constexpr bool is_entry_separator(char c) { return c == '/' || c == '\\'; }

// Copies the current entry's data into `target` below `dest`: a file or link
// of that name goes first (so the new file gets `mode`, narrowed by the
// umask), and the file is made through the rooted layer, so no link on the
// way is followed. The parent folder must exist.
std::expected<void, OsError> copy_entry_data(archive* a, const Root& dest, const RelPath& target, unsigned mode);

}  // namespace orvalis::core
