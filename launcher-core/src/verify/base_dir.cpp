#include "verify/base_dir.hpp"

#include "fsutil/fsutil.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace orvalis::core::verify_detail {

BaseDir::BaseDir(const std::filesystem::path& dir) : dir_(dir) {
    if (auto root = Root::open(dir)) root_.emplace(std::move(*root));
}

bool BaseDir::meta(const char* rel, FileMeta& out) const {
    if (!root_) return false;
    auto checked = checked_relative_path(rel);
    if (!checked) return false;
    // No link on the way to the file is followed, nor one at the file's own
    // name: a link there is no regular file, so the file it stands for is
    // fetched again and the real, checked file replaces the link.
    auto dir = root_->open_parent(*checked);
    if (!dir) return false;
    struct stat st {};
    if (::fstatat(dir->get(), std::string(name_of(*checked)).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    out = meta_from_stat(st);
    return true;
}

}  // namespace orvalis::core::verify_detail
