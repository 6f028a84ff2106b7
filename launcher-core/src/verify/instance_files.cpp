#include "verify/instance_files.hpp"

#include "fsutil/fsutil.hpp"
#include "text/utf8.hpp"
#include "verify/sync_rules.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvalis::core {

namespace {

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

// A folder still to be listed: its key prefix ("" or "a/b/", UTF-8) and its
// path below the scanned folder as the file system spells it.
struct Pending {
    std::string key;
    std::string rel;
};

enum class EntryKind { Skip, Folder, File };

// What an entry is, without following a link to a folder. A link to a
// regular file counts as the file it leads to (`meta` is the target's).
EntryKind classify(int dir_fd, const char* name, unsigned char d_type, FileMeta& meta) {
    if (d_type == DT_DIR) return EntryKind::Folder;
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Skip;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISLNK(st.st_mode)) {
        if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return EntryKind::Skip;
    } else if (!S_ISREG(st.st_mode)) {
        return EntryKind::Skip;
    }
    meta = meta_from_stat(st);
    return EntryKind::File;
}

void append_name(std::string& key, std::string_view name) {
    if (is_valid_utf8(name)) {
        key.append(name);
    } else {
        key.append(utf8_lossy(name));
    }
}

}  // namespace

std::expected<LocalFiles, OsError> scan_local_files(const std::filesystem::path& folder, HashCache& cache, bool full,
                                                    std::string_view client_id) {
    LocalFiles out;
    struct stat top {};
    if (::stat(folder.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return out;

    const std::string base = folder.string() + (folder.string().ends_with('/') ? "" : "/");
    const std::string cache_prefix = instance_cache_prefix(client_id);
    std::vector<Pending> work{{"", ""}};
    std::string cache_key;
    while (!work.empty()) {
        Pending dir = std::move(work.back());
        work.pop_back();
        const std::string dir_path = base + dir.rel;
        // Below the top, a folder that turned into a link since it was listed is refused, not entered.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir.rel.empty() ? 0 : O_NOFOLLOW);
        const int fd = ::open(dir_path.c_str(), flags);
        if (fd < 0) return std::unexpected(OsError::from_errno(errno));
        std::unique_ptr<DIR, DirClose> listing(::fdopendir(fd));
        if (!listing) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(OsError::from_errno(err));
        }
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(listing.get());
            if (!e) {
                if (errno != 0) return std::unexpected(OsError::from_errno(errno));
                break;
            }
            const std::string_view name(e->d_name);
            if (name == "." || name == "..") continue;
            FileMeta meta;
            const EntryKind kind = classify(fd, e->d_name, e->d_type, meta);
            if (kind == EntryKind::Skip) continue;
            std::string key = dir.key;
            append_name(key, name);
            std::string rel = dir.rel;
            rel.append(name);
            if (kind == EntryKind::Folder) {
                key.push_back('/');
                rel.push_back('/');
                work.push_back({std::move(key), std::move(rel)});
                continue;
            }
            std::filesystem::path path = base + rel;
            cache_key.assign(cache_prefix).append(key);
            auto digest = full ? rehash_file(cache, cache_key, path, meta) : cached_sha256(cache, cache_key, path, meta);
            if (!digest) return std::unexpected(std::move(digest.error()));
            out.insert_or_assign(std::move(key), LocalFile{std::move(*digest), meta.size, std::move(path)});
        }
    }
    return out;
}

std::expected<SyncPlan, PlanError> plan_instance_files(const ClientIndex& index, const std::set<std::string>& enabled,
                                                       std::string_view client_id,
                                                       const std::filesystem::path& game_folder,
                                                       const LocalFiles& local) {
    auto rules = compile_sync_rules(index.profile.sync_rules);
    if (!rules) return std::unexpected(PlanError{PlanError::Kind::BadGlob, std::move(rules.error())});

    // The listed files by path; a later entry of the same path replaces an earlier one.
    std::map<std::string_view, const FileEntry*> expected;
    for (const auto& entry : index.files) {
        if (entry.feature && !enabled.contains(*entry.feature)) continue;
        expected.insert_or_assign(entry.path, &entry);
    }
    std::vector<RelPath> paths;
    paths.reserve(expected.size());
    for (const auto& [path, entry] : expected) {
        auto rel = checked_relative_path(path);
        if (!rel) return std::unexpected(PlanError{PlanError::Kind::UnsafePath, std::move(rel.error())});
        paths.push_back(std::move(*rel));
    }

    SyncPlan plan;
    const std::string cache_prefix = instance_cache_prefix(client_id);
    std::size_t i = 0;
    for (const auto& [path, entry] : expected) {
        const RelPath& rel = paths[i++];
        const SyncMode mode = rule_mode(*rules, path, SyncMode::Verify);
        if (mode == SyncMode::Ignore) continue;
        if (auto it = local.find(path); it != local.end()) {
            if (mode == SyncMode::Once || it->second.sha256 == entry->sha256) continue;
        }
        std::string url = "clients/";
        url.append(client_id).append("/main/").append(path);
        plan.jobs.push_back({std::move(url), rel.under(game_folder), entry->sha256, {}, entry->size});
        plan.cache_keys.push_back(cache_prefix + rel.text());
    }
    for (const auto& [key, file] : local) {
        if (expected.contains(key)) continue;
        if (rule_mode(*rules, key, SyncMode::Sync) == SyncMode::Verify) plan.removals.push_back(file.path);
    }
    return plan;
}

std::expected<void, OsError> remove_files(std::span<const std::filesystem::path> paths) {
    for (const auto& path : paths) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(OsError::from_errno(errno));
    }
    return {};
}

}  // namespace orvalis::core
