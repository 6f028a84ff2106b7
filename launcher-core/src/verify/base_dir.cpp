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
    const OpenFolders::Lease dir = lease(folder_text);
    return dir && meta_at(dir, name, out);
}

OpenFolders::Lease BaseDir::lease(std::string_view folder_text) const {
    if (root_ == nullptr) return {};
    // The folder's text is a checked path's (or a part of one), so the
    // cache may take it as it is.
    auto dir = folders_.open(*root_, folder_text);
    if (!dir) return {};
    return std::move(*dir);
}

bool BaseDir::meta_at(const OpenFolders::Lease& folder, const char* name, FileMeta& out) {
    // No link on the way to the file is followed (the folders were opened
    // without one), nor one at the file's own name: a link there is no
    // regular file, so the file it stands for is fetched again and the
    // real, checked file replaces the link.
    struct stat st {};
    if (!folder || ::fstatat(folder.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    out = meta_from_stat(st);
    return true;
}

}  // namespace orvalis::core::verify_detail
