#pragma once

// A folder opened once as a root, so that the metadata of many files below
// it is queried without walking the folder's own path for each of them, and
// never through a link.

#include "fsutil/root.hpp"
#include "hashcache/hashcache.hpp"

#include <filesystem>
#include <optional>

namespace orvalis::core::verify_detail {

class BaseDir {
public:
    explicit BaseDir(const std::filesystem::path& dir);
    BaseDir(const BaseDir&) = delete;
    BaseDir& operator=(const BaseDir&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    // The metadata of the file at `rel` (a checked relative path) below the
    // folder, a link at its own name followed; false when it cannot be
    // queried or a link stands on the way to it.
    bool meta(const char* rel, FileMeta& out) const;

private:
    std::filesystem::path dir_;
    std::optional<Root> root_;
};

}  // namespace orvalis::core::verify_detail
