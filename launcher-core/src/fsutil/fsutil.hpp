#pragma once

// File helpers shared by every writer of kept files.

#include "errors/errors.hpp"
#include "errors/os_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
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
    friend class RelPathView;
    explicit RelPath(std::string t) : text_(std::move(t)) {}
    std::string text_;
};

// A relative path that has passed the same check as a RelPath, for many
// paths read at once (an index's listed files): a text already in the
// canonical form is not copied, the view points into it, and only a text
// the check respells keeps its canonical form of its own. Only
// `checked_relative_view` makes one; the text it was made from must outlive
// it (and its copies).
class RelPathView {
public:
    RelPathView(const RelPathView& other)
        : view_(other.view_), own_(other.own_ ? std::make_unique<std::string>(*other.own_) : nullptr) {
        if (own_) view_ = *own_;
    }
    RelPathView(RelPathView&&) noexcept = default;
    RelPathView& operator=(const RelPathView& other) {
        if (this != &other) *this = RelPathView(other);
        return *this;
    }
    RelPathView& operator=(RelPathView&&) noexcept = default;
    ~RelPathView() = default;

    // The canonical form, as RelPath::text gives it.
    std::string_view text() const { return view_; }
    // The same path as a RelPath of its own (no second check: this one's held).
    RelPath path() const { return RelPath(std::string(view_)); }

private:
    friend std::expected<RelPathView, CoreError> checked_relative_view(std::string_view);
    explicit RelPathView(std::string_view text) : view_(text) {}
    explicit RelPathView(std::string canonical) : own_(std::make_unique<std::string>(std::move(canonical))) {
        view_ = *own_;
    }
    std::string_view view_;  // into the given text, or into `own_`
    std::unique_ptr<std::string> own_;
};

// The refusal of a path or archive entry name that would leave its folder,
// with the name as given; every such refusal of the launcher reads so.
inline constexpr std::string_view kUnsafePath = "небезопасный путь: {}";
std::string unsafe_path_text(std::string_view name);

// The refusal is kUnsafePath with the path as given (a Message); a path
// with no component left ("." or "./") is refused too.
std::expected<RelPath, CoreError> checked_relative_path(std::string_view path);
// The same check and refusal, answered as a view into `path` where `path`
// is already canonical (no copy made), else as its own canonical form.
std::expected<RelPathView, CoreError> checked_relative_view(std::string_view path);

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
