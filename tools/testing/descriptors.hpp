#pragma once

// What a test sees of this process's file descriptors.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>

namespace orvalis::testing {

// How many descriptors the process has open now.
inline std::size_t open_descriptors() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.path().filename() != ".";
    return n;
}

// Whether `fd` is the folder at `path` itself (the same inode on the same disk),
// `path` read without following a link at its end.
inline bool is_folder_at(int fd, const std::filesystem::path& path) {
    struct stat a {};
    struct stat b {};
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && S_ISDIR(a.st_mode) && a.st_ino == b.st_ino &&
           a.st_dev == b.st_dev;
}

}  // namespace orvalis::testing
