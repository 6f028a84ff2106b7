#include "verify/base_dir.hpp"

#include "fsutil/fsutil.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace orvalis::core {

std::expected<std::optional<PathInfo>, OsError> entry_of(const Root& root, const RelPath& rel) {
    if (rel.text().find('/') == std::string::npos) return entry_info_at(root.fd(), rel.text().c_str());
    return root.info(rel);
}

}  // namespace orvalis::core

namespace orvalis::core::verify_detail {

BaseDir::BaseDir(const Root& root) : dir_(root.path()), root_(&root) {}

BaseDir::BaseDir(const Root& root, const RelPath& rel) : dir_(root.at(rel)) {
    if (auto sub = root.sub(rel)) {
        own_.emplace(std::move(*sub));
        root_ = &*own_;
    }
}

int BaseDir::folder(std::string_view parent, UniqueFd& once) const {
    if (parent.empty()) return root_->fd();
    if (auto it = folders_.find(parent); it != folders_.end()) return it->second.get();
    // The folder is opened below the root in one lookup that refuses every
    // link on the way, exactly as the layer opens it; its text is a checked
    // path's (or a part of one), so it is one too.
    auto checked = checked_relative_path(parent);
    auto opened = checked ? root_->open_file(*checked, O_RDONLY | O_DIRECTORY)
                          : std::expected<UniqueFd, OsError>(std::unexpected(OsError::from_errno(EINVAL)));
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
    auto checked = checked_relative_path(rel);
    return checked && meta(*checked, out);
}

bool BaseDir::meta(const RelPath& rel, FileMeta& out) const {
    const std::string& text = rel.text();
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) return meta_in({}, text.c_str(), out);
    return meta_in(std::string_view(text).substr(0, slash), text.c_str() + slash + 1, out);
}

bool BaseDir::meta_in(std::string_view folder_text, const char* name, FileMeta& out) const {
    if (root_ == nullptr) return false;
    UniqueFd once;
    const int dir = folder(folder_text, once);
    if (dir < 0) return false;
    // No link on the way to the file is followed (the folders were opened
    // without one), nor one at the file's own name: a link there is no
    // regular file, so the file it stands for is fetched again and the
    // real, checked file replaces the link.
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    out = meta_from_stat(st);
    return true;
}

}  // namespace orvalis::core::verify_detail
