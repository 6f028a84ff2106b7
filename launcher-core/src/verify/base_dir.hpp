#pragma once

// A folder opened once, so that the metadata of many files below it is
// queried without walking the folder's own path for each of them.

#include "hashcache/hashcache.hpp"

#include <filesystem>

namespace orvalis::core::verify_detail {

class BaseDir {
public:
    explicit BaseDir(const std::filesystem::path& dir);
    ~BaseDir();
    BaseDir(const BaseDir&) = delete;
    BaseDir& operator=(const BaseDir&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    // stat() of `rel` (a checked relative path) below the folder, links
    // followed; false when it cannot be queried.
    bool meta(const char* rel, FileMeta& out) const;

private:
    std::filesystem::path dir_;
    int fd_ = -1;
};

}  // namespace orvalis::core::verify_detail
