#pragma once

// A folder opened once as a root, so that the metadata of many files below
// it is queried without walking the folder's own path for each of them, and
// never through a link.

#include "fsutil/root.hpp"
#include "hashcache/hashcache.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace orvalis::core {

// What stands at `rel` below `root` itself, a link not followed: a name
// directly below the root is examined relative to it in one call, a deeper
// one through the layer (its folder opened without a link on the way).
std::expected<std::optional<PathInfo>, OsError> entry_of(const Root& root, const RelPath& rel);

}  // namespace orvalis::core

namespace orvalis::core::verify_detail {

// One thread at a time: the folders it has opened are kept between calls.
class BaseDir {
public:
    // The folder `root` itself (borrowed: it outlives this).
    explicit BaseDir(const Root& root);
    // The folder `rel` below `root`, opened here; a missing one holds nothing.
    BaseDir(const Root& root, const RelPath& rel);
    BaseDir(const BaseDir&) = delete;
    BaseDir& operator=(const BaseDir&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    // The metadata of the file at `rel` (a checked relative path) below the
    // folder, a link at its own name followed; false when it cannot be
    // queried or a link stands on the way to it.
    bool meta(const char* rel, FileMeta& out) const;
    // The same for a path already checked.
    bool meta(const RelPath& rel, FileMeta& out) const;
    // The same for `name` (one component the caller made, no "/" in it) in
    // the folder `folder` below this one (a checked path's text).
    bool meta_in(std::string_view folder, const char* name, FileMeta& out) const;

    // The most folders held open at once; past it the kept ones are closed.
    static constexpr std::size_t kKeptFolders = 256;

private:
    // The folder `parent` holding `file` below the root (empty: the root
    // itself), opened without a link on the way; kept from its second use
    // on, and the first time handed over in `once`. -1 when it cannot be
    // opened.
    int folder(std::string_view parent, UniqueFd& once) const;

    std::filesystem::path dir_;
    std::optional<Root> own_;
    const Root* root_ = nullptr;
    // Each folder a file was looked up in, by its path below the root; a
    // folder that could not be opened is kept as -1, so it is tried once.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    mutable std::unordered_map<std::string, UniqueFd, Hash, std::equal_to<>> folders_;
    // Every folder looked up so far.
    mutable std::unordered_set<std::string, Hash, std::equal_to<>> seen_;
    mutable std::size_t open_folders_ = 0;
};

}  // namespace orvalis::core::verify_detail
