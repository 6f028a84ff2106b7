#pragma once

// File helpers shared by every writer of kept files.

#include "errors/os_error.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::core {

namespace fs = std::filesystem;

// A relative path taken from outside data (an index, a manifest, a release)
// that has passed the check: not empty, not absolute or rooted, no drive
// form, no ".." component, no NUL or control characters, no "\" (on POSIX).
// Only `checked_relative_path` makes one, so code that writes files can take
// this type and an unchecked path never reaches the disk. Its text is the
// canonical form: "." and empty components and a trailing "/" are dropped
// ("a/./b//c/" reads "a/b/c"), so two spellings of one file have one text.
class RelPath {
public:
    const std::string& text() const { return text_; }
    fs::path under(const fs::path& base) const { return base / fs::path(text_); }

private:
    friend std::expected<RelPath, std::string> checked_relative_path(std::string_view);
    explicit RelPath(std::string t) : text_(std::move(t)) {}
    std::string text_;
};

// The refusal reads "небезопасный путь: {}" with the path as given; a path
// with no component left ("." or "./") is refused too.
std::expected<RelPath, std::string> checked_relative_path(std::string_view path);

// Reads a whole file.
std::expected<std::string, OsError> read_file(const fs::path& path);

// Writes `bytes` to `tmp` and renames it over `path`. A new `tmp` gets `mode`
// narrowed by the umask; one left by an earlier failure only loses the bits
// `mode` does not have. On failure the old `path` is untouched; a failed
// rename leaves `tmp` in place.
std::expected<void, OsError> write_via_temp(const fs::path& path, const fs::path& tmp, std::string_view bytes,
                                            unsigned mode = 0644);

// The same with a uniquely named temporary sibling ("<name>.<random>.tmp"),
// for files that several writers may replace at once; the temporary file is
// removed when the write fails.
std::expected<void, OsError> write_atomic(const fs::path& path, std::string_view bytes, unsigned mode = 0644);

// "<pid>.<counter><random>": a part of a temporary name that no other writer
// in this or another process picks at the same time.
std::string unique_suffix();

// A sibling of `path` that no other writer uses: "<name>.<pid>.<unique>.tmp".
// For fetches that must not replace a good copy until they are complete.
fs::path unique_temp_path(const fs::path& path);

// Removes whatever stands at `path`: a folder with all it holds, anything
// else (a link included) by its own name; no link is ever followed, so
// nothing outside is touched. Nothing there is no error.
std::expected<void, OsError> remove_entry(const fs::path& path);

// A new, empty file for writing (a close-on-exec descriptor the caller
// closes): whatever stood at `path` is removed first and the file is created
// exclusively without following a link, so the bytes land in this file and
// nowhere else. `mode` is narrowed by the umask.
std::expected<int, OsError> create_fresh_file(const fs::path& path, unsigned mode = 0666);

// `path` created or truncated for writing in place; a link at its name is
// refused rather than written through.
std::expected<int, OsError> open_truncated(const fs::path& path, unsigned mode = 0666);

// Renames `from` over `to` (what stood at `to` is replaced in one step).
std::expected<void, OsError> rename_over(const fs::path& from, const fs::path& to);

// Whether a regular file itself stands at `path`: not a folder, and not a
// link even when it points at one.
bool is_plain_file(const fs::path& path);

// create_directories with the OS error text; an empty path is the current
// directory and succeeds.
std::expected<void, OsError> create_dirs(const fs::path& path);

}  // namespace orvalis::core
