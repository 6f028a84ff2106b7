#include "verify/instance_files.hpp"

#include "fsutil/fd.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
#include "net/http.hpp"
#include "text/utf8.hpp"
#include "verify/parallel.hpp"
#include "verify/sync_rules.hpp"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace orvalis::core {

namespace {

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

// A folder still to be listed: its key prefix ("" or "a/b/", UTF-8), its
// path below the scanned folder as the file system spells it, and the open
// folder it was listed in (none for the scanned folder itself), so that it
// is opened by its own name there and never through a link on the way.
struct Pending {
    std::string key;
    std::string rel;
    std::shared_ptr<const UniqueFd> parent;
    std::string name;
};

enum class ScanKind { Skip, Folder, File };

// What an entry is, without following a link to a folder. A link to a
// regular file counts as the file it leads to (`meta` is the target's).
ScanKind classify(int dir_fd, const char* name, unsigned char d_type, FileMeta& meta) {
    if (d_type == DT_DIR) return ScanKind::Folder;
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ScanKind::Skip;
    if (S_ISDIR(st.st_mode)) return ScanKind::Folder;
    if (S_ISLNK(st.st_mode)) {
        if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return ScanKind::Skip;
    } else if (!S_ISREG(st.st_mode)) {
        return ScanKind::Skip;
    }
    meta = meta_from_stat(st);
    return ScanKind::File;
}

void append_name(std::string& key, std::string_view name) {
    if (is_valid_utf8(name)) {
        key.append(name);
    } else {
        key.append(utf8_lossy(name));
    }
}

// A regular file the walk found, in the order found.
struct Found {
    std::string key;
    std::filesystem::path path;
    FileMeta meta;
};

// The found files with their digests: from the cache where it holds them
// (not in a full check), else read on all cores and stored in the cache.
// The first file in walk order that cannot be read ends the scan.
std::expected<LocalFiles, OsError> digest_found(std::vector<Found> found, HashCache& cache, CheckDepth depth,
                                                const std::string& cache_prefix, const ListedSizes* listed,
                                                const std::atomic<bool>* cancel) {
    std::vector<std::string> digests(found.size());
    std::vector<std::filesystem::path> to_read;
    std::vector<std::size_t> read_for;
    std::string cache_key;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (listed) {
            const auto it = listed->find(found[i].key);
            if (it != listed->end() && it->second != found[i].meta.size) {
                digests[i] = kUnreadDigest;
                continue;
            }
        }
        if (depth == CheckDepth::Quick) {
            cache_key.assign(cache_prefix).append(found[i].key);
            if (const std::string* hit = cached_digest(cache, cache_key, found[i].meta)) {
                digests[i] = *hit;
                continue;
            }
        }
        to_read.push_back(found[i].path);
        read_for.push_back(i);
    }
    auto read = digest_files(to_read, DigestKind::Sha256, digest_threads(), cancel);
    if (cancel && cancel->load()) return std::unexpected(OsError::from_errno(ECANCELED));
    for (std::size_t k = 0; k < read.size(); ++k) {
        const Found& f = found[read_for[k]];
        if (!read[k]) return std::unexpected(at_path(f.path, read[k].error()));
        digests[read_for[k]] = *read[k];
        cache.entries.insert_or_assign(cache_prefix + f.key,
                                       CacheEntry{f.meta.size, f.meta.mtime_millis, std::move(*read[k])});
    }
    LocalFiles out;
    for (std::size_t i = 0; i < found.size(); ++i)
        out.insert_or_assign(std::move(found[i].key),
                             LocalFile{std::move(digests[i]), found[i].meta.size, std::move(found[i].path)});
    return out;
}

}  // namespace

std::expected<LocalFiles, OsError> scan_local_files(const std::filesystem::path& folder, HashCache& cache,
                                                    CheckDepth depth, std::string_view client_id,
                                                    const ListedSizes* listed, const std::atomic<bool>* cancel) {
    LocalFiles out;
    // The scanned folder itself is trusted (a link at instances/<id> is an
    // instance kept on another disk); nothing below it is reached by path.
    auto top = Root::open(folder);
    if (!top) {
        if (top.error().code() == ENOENT || top.error().code() == ENOTDIR) return out;
        return std::unexpected(at_path(folder, top.error()));
    }

    const std::string base = folder.string() + (folder.string().ends_with('/') ? "" : "/");
    const std::string cache_prefix = instance_game_prefix(client_id);
    std::vector<Pending> work{{"", "", nullptr, ""}};
    std::vector<Found> found;
    while (!work.empty()) {
        Pending dir = std::move(work.back());
        work.pop_back();
        const std::string dir_path = base + dir.rel;
        // Below the top, a folder that turned into a link since it was listed is refused, not entered.
        const int fd =
            dir.parent ? ::openat(dir.parent->get(), dir.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : ::fcntl(top->fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(at_path(dir_path, OsError::from_errno(errno)));
        // One descriptor for the listing (which closes it) and one the
        // folders found in it are opened from.
        auto here = std::make_shared<const UniqueFd>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!*here) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(at_path(dir_path, OsError::from_errno(err)));
        }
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
            const ScanKind kind = classify(fd, e->d_name, e->d_type, meta);
            if (kind == ScanKind::Skip) continue;
            std::string key = dir.key;
            append_name(key, name);
            std::string rel = dir.rel;
            rel.append(name);
            if (kind == ScanKind::Folder) {
                key.push_back('/');
                rel.push_back('/');
                work.push_back({std::move(key), std::move(rel), here, std::string(name)});
                continue;
            }
            found.push_back({std::move(key), base + rel, meta});
        }
    }
    return digest_found(std::move(found), cache, depth, cache_prefix, listed, cancel);
}

namespace {

// A listed file of this run: its canonical path and the entry that won it.
struct Listed {
    RelPath rel;
    const FileEntry* entry;
};
using ListedFiles = std::map<std::string, Listed, std::less<>>;

PlanError place_error(std::string_view pattern, std::string_view a, std::string_view b = {}) {
    return PlanError{PlanError::Kind::PlaceTaken, fmt::format(fmt::runtime(pattern), a, b)};
}

bool ends_with_jar(std::string_view path) {
    if (path.size() < 4) return false;
    std::string tail(path.substr(path.size() - 4));
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".jar";
}

// The listed files by canonical path; of entries that name one file, the
// last in index order counts. Every path is checked first.
std::expected<ListedFiles, PlanError> listed_files(const ClientIndex& index, const std::set<std::string>& enabled) {
    ListedFiles out;
    for (const auto& entry : index.files) {
        if (entry.feature && !enabled.contains(*entry.feature)) continue;
        auto rel = checked_relative_path(entry.path);
        if (!rel) return std::unexpected(PlanError{PlanError::Kind::UnsafePath, std::move(rel.error())});
        std::string key = rel->text();
        out.insert_or_assign(std::move(key), Listed{std::move(*rel), &entry});
    }
    // One name cannot be a file and a folder at once; whichever landed
    // second would fail, or a later sync would undo the earlier.
    for (const auto& [key, listed] : out) {
        for (std::size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1)) {
            if (out.contains(std::string_view(key).substr(0, at)))
                return std::unexpected(place_error(kListedFileAndFolder, key.substr(0, at)));
        }
    }
    return out;
}

// The listed files that the game runs: jars, the native game's binary and
// the enabled features' class-path entries.
std::set<std::string, std::less<>> code_paths(const ClientIndex& index, const std::set<std::string>& enabled) {
    std::set<std::string, std::less<>> out;
    auto add = [&](std::string_view path) {
        if (auto rel = checked_relative_path(path)) out.insert(rel->text());
    };
    if (index.profile.game == Game::Hytale && index.profile.launch) add(index.profile.launch->binary);
    for (const auto& feature : index.profile.features) {
        if (!enabled.contains(feature.id)) continue;
        for (const auto& action : feature.actions)
            if (action.kind == FeatureActionKind::Classpath)
                for (const auto& item : action.items) add(item);
    }
    return out;
}

bool is_kept(SyncMode mode) { return mode == SyncMode::Once || mode == SyncMode::Ignore; }

struct Places {
    const std::filesystem::path& game;
    std::span<const CompiledSyncRule> rules;
    const LocalFiles& local;
    std::set<std::string, std::less<>> cleared;  // keys of the entries to clear, each once
    // Folders on the way already looked at: real folders, and missing ones
    // (nothing below those stands either). Planning changes no file, so one
    // look serves every later file below them.
    std::set<std::string, std::less<>> folders;
    std::set<std::string, std::less<>> missing;
};

// Whether a player's file at or below `key` is one the rules keep.
bool holds_kept(const Places& p, std::string_view key, SyncMode own) {
    if (is_kept(own)) return true;
    const std::string below = std::string(key) + "/";
    for (auto it = p.local.lower_bound(below); it != p.local.end() && it->first.starts_with(below); ++it)
        if (is_kept(rule_mode(p.rules, it->first, SyncMode::Sync))) return true;
    return false;
}

// Makes sure the download of `key` finds its place: every folder on the way
// is a real folder or missing, and the file's own name is no folder. What
// stands in the way is marked for clearing; a link where a folder is needed
// is never the player's folder, so it goes whatever the rules say.
std::expected<void, PlanError> claim_place(Places& p, std::string_view key, SyncMode mode) {
    for (std::size_t end = key.find('/');; end = key.find('/', end + 1)) {
        const std::string_view part = key.substr(0, end);
        const bool last = end == std::string_view::npos;
        if (!last && p.folders.contains(part)) continue;
        if (!last && p.missing.contains(part)) return {};
        const std::filesystem::path path = p.game / std::filesystem::path(part);
        struct stat st {};
        // Gone (or unreadable, which the download then reports): nothing below it stands either.
        if (::lstat(path.c_str(), &st) != 0) {
            if (!last) p.missing.emplace(part);
            return {};
        }
        if (!last) {
            if (S_ISDIR(st.st_mode)) {
                p.folders.emplace(part);
                continue;
            }
            if (!S_ISLNK(st.st_mode) && is_kept(rule_mode(p.rules, part, SyncMode::Sync)))
                return std::unexpected(place_error(kPlaceKept, key, part));
        } else {
            if (!S_ISDIR(st.st_mode)) return {};
            if (holds_kept(p, part, mode)) return std::unexpected(place_error(kPlaceKept, key, part));
        }
        p.cleared.emplace(part);
        return {};
    }
}

bool under_cleared(const std::set<std::string, std::less<>>& cleared, std::string_view key) {
    for (std::size_t at = key.find('/');; at = key.find('/', at + 1)) {
        if (cleared.contains(key.substr(0, at))) return true;
        if (at == std::string_view::npos) return false;
    }
}

}  // namespace

std::expected<ListedSizes, PlanError> listed_sizes(const ClientIndex& index, const std::set<std::string>& enabled) {
    auto files = listed_files(index, enabled);
    if (!files) return std::unexpected(std::move(files.error()));
    ListedSizes out;
    for (const auto& [key, listed] : *files) out.emplace(key, listed.entry->size);
    return out;
}

std::expected<SyncPlan, PlanError> plan_instance_files(const ClientIndex& index, const std::set<std::string>& enabled,
                                                       std::string_view client_id,
                                                       const std::filesystem::path& game_folder,
                                                       const LocalFiles& local, const Root* game) {
    auto rules = compile_sync_rules(index.profile.sync_rules);
    if (!rules) return std::unexpected(PlanError{PlanError::Kind::BadGlob, std::move(rules.error())});
    auto expected = listed_files(index, enabled);
    if (!expected) return std::unexpected(std::move(expected.error()));
    const auto code = code_paths(index, enabled);
    for (const auto& [key, listed] : *expected) {
        if (!ends_with_jar(key) && !code.contains(key)) continue;
        if (auto ok = require_code_digest(listed.entry->path, listed.entry->sha256); !ok)
            return std::unexpected(std::move(ok.error()));
    }

    SyncPlan plan;
    Places places{game_folder, *rules, local, {}, {}, {}};
    const std::string cache_prefix = instance_game_prefix(client_id);
    const std::string url_prefix = fmt::format("clients/{}/main/", client_id);
    for (const auto& [key, listed] : *expected) {
        const FileEntry& entry = *listed.entry;
        const SyncMode mode = rule_mode(*rules, key, SyncMode::Verify);
        if (mode == SyncMode::Ignore) continue;
        if (auto it = local.find(key); it != local.end()) {
            if (mode == SyncMode::Once || it->second.sha256 == entry.sha256) continue;
        }
        if (auto ok = claim_place(places, key, mode); !ok) return std::unexpected(std::move(ok.error()));
        plan.jobs.push_back({.url = url_prefix + encode_url_path(entry.path),
                             .sha256 = entry.sha256,
                             .sha1 = {},
                             .size = entry.size,
                             .cache_key = cache_prefix + key,
                             .root = game,
                             .place = listed.rel});
    }
    for (const auto& key : places.cleared) plan.clearings.push_back(game_folder / std::filesystem::path(key));
    for (const auto& [key, file] : local) {
        if (expected->contains(key) || under_cleared(places.cleared, key)) continue;
        if (rule_mode(*rules, key, SyncMode::Sync) == SyncMode::Verify) plan.removals.push_back(file.path);
    }
    return plan;
}

std::expected<void, OsError> clear_places(std::span<const std::filesystem::path> paths) {
    for (const auto& path : paths)
        if (auto r = remove_entry(path); !r) return std::unexpected(at_path(path, r.error()));
    return {};
}

std::expected<void, OsError> remove_files(std::span<const std::filesystem::path> paths) {
    for (const auto& path : paths) {
        // A folder on the way that has become a file since the scan means the file is gone as well.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
            return std::unexpected(at_path(path, OsError::from_errno(errno)));
    }
    return {};
}

}  // namespace orvalis::core
