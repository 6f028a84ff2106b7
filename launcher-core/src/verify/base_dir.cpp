#include "verify/base_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalis::core::verify_detail {

BaseDir::BaseDir(const std::filesystem::path& dir)
    : dir_(dir), fd_(::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

BaseDir::~BaseDir() {
    if (fd_ >= 0) ::close(fd_);
}

bool BaseDir::meta(const char* rel, FileMeta& out) const {
    struct stat st {};
    // A folder that cannot be opened is looked at path by path: the queries then fail as they would.
    const int r = fd_ >= 0 ? ::fstatat(fd_, rel, &st, 0) : ::stat((dir_ / rel).c_str(), &st);
    if (r != 0) return false;
    out = meta_from_stat(st);
    return true;
}

}  // namespace orvalis::core::verify_detail
