#pragma once

// A folder opened once as a root, so that the metadata of many files below
// it is queried without walking the folder's own path for each of them, and
// never through a link.

#include "fsutil/folders.hpp"
#include "fsutil/root.hpp"
#include "hashcache/hashcache.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvalis::core {

// What stands at `rel` below `root` itself, a link not followed: a name
// directly below the root is examined relative to it in one call, a deeper
// one through the layer (its folder opened without a link on the way).
std::expected<std::optional<PathInfo>, OsError> entry_of(const Root& root, const RelPath& rel);

}  // namespace orvalis::core

namespace orvalis::core::verify_detail {

// One thread at a time: the folders it has opened are held between calls
// (up to the run's bound) and closed together when it goes.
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
    // The folder `folder` below this one (a checked path's text), held open
    // for as long as the lease lives; an empty lease when it cannot be opened.
    OpenFolders::Lease lease(std::string_view folder) const;
    // The metadata of `name` (one component) in a folder leased from here,
    // a link at the name not followed, as meta_in.
    static bool meta_at(const OpenFolders::Lease& folder, const char* name, FileMeta& out);

private:
    std::filesystem::path dir_;
    std::optional<Root> own_;
    const Root* root_ = nullptr;
    // Each folder a file was looked up in, opened once below its parent and
    // held until this goes.
    mutable OpenFolders folders_{FolderUse::AtCallsOnly};
};

}  // namespace orvalis::core::verify_detail
