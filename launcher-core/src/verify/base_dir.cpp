#include "verify/base_dir.hpp"

#include "fsutil/fsutil.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace orvalis::core::verify_detail {

BaseDir::BaseDir(const std::filesystem::path& dir) : dir_(dir) {
    if (auto root = Root::open(dir)) root_.emplace(std::move(*root));
}

int BaseDir::folder(const RelPath& file, std::string_view parent, UniqueFd& once) const {
    if (parent.empty()) return root_->fd();
    if (auto it = folders_.find(parent); it != folders_.end()) return it->second.get();
    // The folder is opened below the root in one lookup that refuses every
    // link on the way, exactly as the layer opens it.
    auto opened = root_->open_parent(file);
    UniqueFd fd = opened ? std::move(*opened) : UniqueFd();
    // A folder seen for the first time is used once and closed: most folders
    // of libraries hold one file. From its second file on it is kept.
    if (seen_.insert(std::string(parent)).second) {
        once = std::move(fd);
        return once.get();
    }
    if (open_folders_ >= kKeptFolders) {
        folders_.clear();
        open_folders_ = 0;
    }
    if (fd) ++open_folders_;
    return folders_.emplace(std::string(parent), std::move(fd)).first->second.get();
}

bool BaseDir::meta(const char* rel, FileMeta& out) const {
    if (!root_) return false;
    auto checked = checked_relative_path(rel);
    if (!checked) return false;
    const std::string& text = checked->text();
    const std::size_t slash = text.rfind('/');
    UniqueFd once;
    const int dir = folder(
        *checked, slash == std::string::npos ? std::string_view() : std::string_view(text).substr(0, slash), once);
    if (dir < 0) return false;
    // No link on the way to the file is followed (the folders were opened
    // without one), nor one at the file's own name: a link there is no
    // regular file, so the file it stands for is fetched again and the
    // real, checked file replaces the link.
    struct stat st {};
    const char* name = text.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    out = meta_from_stat(st);
    return true;
}

}  // namespace orvalis::core::verify_detail
