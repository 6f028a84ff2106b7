#pragma once

// File helpers shared by every writer of kept files.

#include "errors/errors.hpp"
#include "errors/os_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::core {

namespace fs = std::filesystem;

struct NetError;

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
    friend std::expected<RelPath, CoreError> checked_relative_path(std::string_view);
    explicit RelPath(std::string t) : text_(std::move(t)) {}
    std::string text_;
};

// The refusal of a path or archive entry name that would leave its folder,
// with the name as given; every such refusal of the launcher reads so.
inline constexpr std::string_view kUnsafePath = "небезопасный путь: {}";
std::string unsafe_path_text(std::string_view name);

// The refusal is kUnsafePath with the path as given (a Message); a path
// with no component left ("." or "./") is refused too.
std::expected<RelPath, CoreError> checked_relative_path(std::string_view path);

// `error` with the path it happened at in front ("{path}: {text}"), for
// failures whose place the system's text does not name.
OsError at_path(const fs::path& path, const OsError& error);

// "<pid>.<counter><random>": a part of a temporary name that no other writer
// in this or another process picks at the same time.
std::string unique_suffix();

// The bytes an unprivileged writer may still put on the disk of `path`, or
// of its nearest folder that exists; none when the disk cannot be asked.
std::optional<std::uint64_t> free_bytes(const fs::path& path);

// A download of `needed` bytes to `path`, refused before it starts when the
// disk has less free: NetError::no_space naming both figures.
std::expected<void, NetError> check_free_space(const fs::path& path, std::uint64_t needed);

// Whether a regular file itself stands at `path`: not a folder, and not a
// link even when it points at one.
bool is_plain_file(const fs::path& path);

}  // namespace orvalis::core
