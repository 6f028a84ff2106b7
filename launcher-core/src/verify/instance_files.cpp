#include "verify/instance_files.hpp"

#include "fsutil/entries.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/folders.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
#include "net/http.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "verify/base_dir.hpp"
#include "verify/parallel.hpp"
#include "verify/sync_rules.hpp"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace orvalis::core {

namespace {

enum class ScanKind { Skip, Folder, File, FileLink };

// What an entry is, seen without following a link. A link that leads to a
// regular file is recorded as such (`meta` its own, a link's), never read
// through: no digest matches it, so a listed one is fetched again and the
// real file replaces the link, and one the rules remove goes as the link
// itself. A link to a folder or to nothing is not entered and not recorded.
ScanKind classify(int dir_fd, const char* name, unsigned char d_type, FileMeta& meta) {
    if (d_type == DT_DIR) return ScanKind::Folder;
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ScanKind::Skip;
    if (S_ISDIR(st.st_mode)) return ScanKind::Folder;
    if (S_ISLNK(st.st_mode)) {
        meta = meta_from_stat(st);
        // Only what the link stands for is asked, not its bytes.
        struct stat target {};
        if (::fstatat(dir_fd, name, &target, 0) != 0 || !S_ISREG(target.st_mode)) return ScanKind::Skip;
        return ScanKind::FileLink;
    }
    if (!S_ISREG(st.st_mode)) return ScanKind::Skip;
    meta = meta_from_stat(st);
    return ScanKind::File;
}

// A regular file (or a link to one) the walk found, in the order found.
// Its texts are places in the walk's one store of found keys (`FoundFiles`),
// not strings of their own.
struct Found {
    std::size_t key_at = 0;
    std::size_t key_size = 0;
    std::size_t rel_at = 0;    // below the scanned folder, as the file system spells it
    std::size_t rel_size = 0;  // 0: the key
    FileMeta meta;
    bool link = false;
};

struct FoundFiles {
    std::vector<Found> files;
    std::string texts;  // the keys and spelled paths, one after the other
    std::size_t key_bytes = 0;

    std::string_view key(const Found& f) const { return std::string_view(texts).substr(f.key_at, f.key_size); }
    std::string_view rel(const Found& f) const { return std::string_view(texts).substr(f.rel_at, f.rel_size); }
    std::string_view path(const Found& f) const { return f.rel_size == 0 ? key(f) : rel(f); }
};

// The found files with their digests: from the cache where it holds them
// (not in a full check), else read on all cores below the scanned folder
// and stored in the cache. A link is never read. The first file in key
// order that cannot be read ends the scan.
std::expected<LocalFiles, OsError> digest_found(const Root& top, const std::string& base, const FoundFiles& all,
                                                HashCache& cache, CheckDepth depth, const std::string& cache_prefix,
                                                const ListedSizes* listed, const std::atomic<bool>* cancel) {
    // `found` is in key order: the cache (ordered the same way, these keys
    // all under one prefix) is walked once beside them, and the result is
    // built in the same walk: a file's digest goes straight to its place
    // there, and only the files still to be read wait for theirs.
    const std::vector<Found>& found = all.files;
    LocalFiles out;
    out.reserve(found.size(), all.key_bytes);
    std::vector<RelPath> to_read;
    struct Pending {
        std::size_t found_at;  // in `found`
        std::size_t out_at;    // in `out`; npos once a later name of the same key took the place
    };
    std::vector<Pending> read_for;
    std::string cache_key;
    // The entries under the prefix, which stand together: each is compared
    // by what follows the prefix, once per step.
    auto cached = cache.entries.lower_bound(cache_prefix);
    const auto cached_end = std::partition_point(cached, cache.entries.end(), [&](const auto& e) {
        return std::string_view(e.first).starts_with(cache_prefix);
    });
    ListedSizes::const_iterator listed_at;
    if (listed) listed_at = listed->begin();
    // Two names that are not UTF-8 may share a key: the later one counts
    // (`found` is in key order, so it replaces the last file). Most paths
    // are their keys and are not kept twice.
    const auto place = [&](const Found& f, std::string_view digest) {
        const std::size_t before = out.size();
        const std::string_view key = all.key(f);
        if (!read_for.empty() && read_for.back().out_at + 1 == before && out.key_at(before - 1) == key)
            read_for.back().out_at = std::string::npos;
        out.append(key, LocalFile{DigestText(digest), f.meta.size, std::string(all.rel(f)), f.link});
    };
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        if (f.link) {
            place(f, kUnreadDigest);
            continue;
        }
        const std::string_view key = all.key(f);
        if (listed) {
            int order = 1;
            while (listed_at != listed->end() && (order = listed_at->first.compare(key)) < 0) ++listed_at;
            if (listed_at != listed->end() && order == 0 && listed_at->second != f.meta.size) {
                place(f, kUnreadDigest);
                continue;
            }
        }
        if (depth == CheckDepth::Quick) {
            int order = 1;
            while (cached != cached_end &&
                   (order = std::string_view(cached->first).substr(cache_prefix.size()).compare(key)) < 0)
                ++cached;
            if (cached != cached_end && order == 0 && cached->second.size == f.meta.size &&
                cached->second.mtime_millis == f.meta.mtime_millis) {
                place(f, cached->second.sha256.view());
                continue;
            }
        }
        // A name no listed path can have (a "\" or a control character in
        // it) is never read: its length and place say all the plan needs.
        auto rel = checked_relative_path(all.path(f));
        if (!rel || rel->text() != all.path(f)) {
            place(f, kUnreadDigest);
            continue;
        }
        to_read.push_back(std::move(*rel));
        place(f, {});
        read_for.push_back({i, out.size() - 1});
    }
    auto read = digest_files(top, to_read, DigestKind::Sha256, digest_threads(), cancel);
    if (cancel && cancel->load()) return std::unexpected(OsError::from_errno(ECANCELED));
    for (std::size_t k = 0; k < read.size(); ++k) {
        const Found& f = found[read_for[k].found_at];
        if (!read[k]) return std::unexpected(at_path(std::string(base).append(all.path(f)), read[k].error()));
        if (read_for[k].out_at != std::string::npos) out.set_digest(read_for[k].out_at, *read[k]);
        cache_key.assign(cache_prefix).append(all.key(f));
        remember(cache, cache_key, CacheEntry{f.meta.size, f.meta.mtime_millis, std::move(*read[k])});
    }
    return out;
}

// An entry of one folder, as the walk met it: its texts are places in the
// folder's one buffer of names (`Frame::names`), not strings of their own.
struct Entry {
    std::uint32_t part_at = 0;  // its part of a key: the name as UTF-8, and "/" after a folder's
    std::uint32_t part_size = 0;
    std::uint32_t name_at = 0;  // the name as the file system spells it
    std::uint32_t name_size = 0;
    FileMeta meta;
    ScanKind kind = ScanKind::Skip;
};

// One folder of the walk: open below the folder it was listed in, its
// entries in key order, and how far the walk has come through them.
struct Frame {
    OpenFolders::Lease dir;
    std::string key;    // "" or "a/b/", UTF-8
    std::string rel;    // the same below the scanned folder, as the file system spells it
    std::string names;  // the entries' names and parts, one after the other
    std::vector<Entry> entries;
    std::size_t next = 0;

    std::string_view part(const Entry& e) const { return std::string_view(names).substr(e.part_at, e.part_size); }
    std::string_view name(const Entry& e) const { return std::string_view(names).substr(e.name_at, e.name_size); }
};

// The entries of `frame.dir` that the scan records or enters, in the byte
// order of their key parts (of two equal parts, the first listed first).
// A folder's part ends in "/", and no name holds a "/", so a walk that
// enters each folder in this order meets every key in byte order, unless
// two folders there share a part (names that are not UTF-8): then
// `shared` is set, and their files are met one folder after the other.
std::expected<void, OsError> list_folder(Frame& frame, const std::string& base, bool& shared) {
    // The folder was opened for this walk and is listed once, straight from
    // its descriptor; the entries are examined relative to it, one fstatat
    // each.
    const int fd = frame.dir.fd();
    std::string& names = frame.names;
    auto listed = read_entries(fd, [&](const char* cname, unsigned char type) {
        Entry entry;
        entry.kind = classify(fd, cname, type, entry.meta);
        if (entry.kind == ScanKind::Skip) return;
        const std::string_view name(cname);
        entry.name_at = static_cast<std::uint32_t>(names.size());
        entry.name_size = static_cast<std::uint32_t>(name.size());
        names.append(name);
        // A name that is UTF-8 is its own part (a folder's with the "/" after it).
        if (is_valid_utf8(name)) {
            entry.part_at = entry.name_at;
        } else {
            entry.part_at = static_cast<std::uint32_t>(names.size());
            names.append(utf8_lossy(name));
        }
        if (entry.kind == ScanKind::Folder) names.push_back('/');
        entry.part_size = static_cast<std::uint32_t>(names.size()) - entry.part_at;
        frame.entries.push_back(entry);
    });
    if (!listed) return std::unexpected(at_path(base + frame.rel, listed.error()));
    std::stable_sort(frame.entries.begin(), frame.entries.end(),
                     [&](const Entry& a, const Entry& b) { return frame.part(a) < frame.part(b); });
    for (std::size_t i = 1; i < frame.entries.size(); ++i)
        if (frame.entries[i].kind == ScanKind::Folder &&
            frame.part(frame.entries[i]) == frame.part(frame.entries[i - 1]))
            shared = true;
    return {};
}

}  // namespace

std::expected<LocalFiles, OsError> scan_local_files(const std::filesystem::path& folder, HashCache& cache,
                                                    CheckDepth depth, std::string_view client_id,
                                                    const ListedSizes* listed, const std::atomic<bool>* cancel) {
    LocalFiles out;
    // The scanned folder itself is trusted (a link at instances/<id> is an
    // instance kept on another disk); nothing below it is reached by path.
    auto opened = Root::open(folder);
    if (!opened) {
        if (opened.error().code() == ENOENT || opened.error().code() == ENOTDIR) return out;
        return std::unexpected(at_path(folder, opened.error()));
    }
    const Root& top = *opened;
    // Every folder below is opened once, below the one it was listed in,
    // and all are closed together when the scan ends.
    OpenFolders folders;

    const std::string base = folder.string() + (folder.string().ends_with('/') ? "" : "/");
    const std::string cache_prefix = instance_game_prefix(client_id);
    FoundFiles found;
    // Most of a game folder's files are listed: room for as many, so the
    // list of found files seldom moves as it grows.
    if (listed) found.files.reserve(listed->size());
    bool shared = false;
    std::vector<Frame> walk(1);
    walk.back().dir = std::move(*folders.open(top, {}));
    if (auto r = list_folder(walk.back(), base, shared); !r) return std::unexpected(std::move(r.error()));
    while (!walk.empty()) {
        Frame& here = walk.back();
        if (here.next == here.entries.size()) {
            walk.pop_back();
            continue;
        }
        const Entry& e = here.entries[here.next++];
        const std::string_view part = here.part(e), name = here.name(e);
        if (e.kind == ScanKind::Folder) {
            std::string key;
            key.reserve(here.key.size() + part.size());
            key.append(here.key).append(part);
            std::string rel = here.rel;
            rel.append(name).push_back('/');
            // A folder whose name no listed path can have is not entered;
            // one whose name has turned into a link is refused.
            auto checked = checked_relative_path(name);
            if (!checked || checked->text() != name) continue;
            auto sub = folders.open(top, std::string_view(rel).substr(0, rel.size() - 1));
            if (!sub) return std::unexpected(at_path(base + rel, sub.error()));
            Frame inner{std::move(*sub), std::move(key), std::move(rel), {}, {}, 0};
            if (auto r = list_folder(inner, base, shared); !r) return std::unexpected(std::move(r.error()));
            // `here` is not used past this point: the push may move it.
            walk.push_back(std::move(inner));
            continue;
        }
        // Most names are UTF-8: their path is their key, kept once.
        Found f{.key_at = found.texts.size(), .meta = e.meta, .link = e.kind == ScanKind::FileLink};
        found.texts.append(here.key).append(part);
        f.key_size = found.texts.size() - f.key_at;
        found.key_bytes += f.key_size;
        if (here.rel != here.key || part != name) {
            f.rel_at = found.texts.size();
            found.texts.append(here.rel).append(name);
            f.rel_size = found.texts.size() - f.rel_at;
        }
        found.files.push_back(f);
    }
    if (shared)
        std::stable_sort(found.files.begin(), found.files.end(),
                         [&](const Found& a, const Found& b) { return found.key(a) < found.key(b); });
    return digest_found(top, base, found, cache, depth, cache_prefix, listed, cancel);
}

std::size_t LocalFiles::place_of(std::string_view key) const {
    std::size_t low = 0, high = rows_.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (key_at(mid) < key) low = mid + 1;
        else high = mid;
    }
    return low;
}

LocalFiles::const_iterator LocalFiles::lower_bound(std::string_view key) const { return {this, place_of(key)}; }

LocalFiles::const_iterator LocalFiles::find(std::string_view key) const {
    const std::size_t at = place_of(key);
    return at != rows_.size() && key_at(at) == key ? const_iterator{this, at} : end();
}

const LocalFile& LocalFiles::at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("LocalFiles::at");
    return it->second;
}

LocalFile& LocalFiles::operator[](std::string_view key) {
    const std::size_t at = place_of(key);
    if (at != rows_.size() && key_at(at) == key) return rows_[at].file;
    const std::size_t key_start = keys_.size();
    keys_.append(key);
    return rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), Row{key_start, key.size(), LocalFile{}})->file;
}

void LocalFiles::append(std::string_view key, LocalFile file) {
    if (rows_.empty() || key_at(rows_.size() - 1) < key) {
        const std::size_t key_start = keys_.size();
        keys_.append(key);
        rows_.push_back(Row{key_start, key.size(), std::move(file)});
        return;
    }
    (*this)[key] = std::move(file);
}

bool operator==(const LocalFiles& a, const LocalFiles& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a.key_at(i) != b.key_at(i) || a.rows_[i].file != b.rows_[i].file) return false;
    return true;
}

namespace {

PlanError place_error(std::string_view pattern, std::string_view a, std::string_view b = {}) {
    return PlanError{PlanError::Kind::PlaceTaken, fmt::format(fmt::runtime(pattern), a, b)};
}

bool ends_with_jar(std::string_view path) {
    if (path.size() < 4) return false;
    return ascii_iequals(path.substr(path.size() - 4), ".jar");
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

// How many listed files ahead of the plan's walk an entry, then its
// digest's text, is fetched: the entries lie in index order and are met in
// key order, and the digest's text lies where the index document has it.
constexpr std::size_t kDigestAhead = 8;

void prefetch_entry(const ListedGameFiles& listed, std::size_t i) {
    if (i + 2 * kDigestAhead < listed.size()) __builtin_prefetch(listed[i + 2 * kDigestAhead].entry);
    if (i + kDigestAhead < listed.size()) {
        const std::string_view digest = listed[i + kDigestAhead].entry->sha256.view();
        if (!digest.empty()) {
            __builtin_prefetch(digest.data());
            __builtin_prefetch(&digest.back());
        }
    }
}

bool is_kept(SyncMode mode) { return mode == SyncMode::Once || mode == SyncMode::Ignore; }

struct Places {
    const Root* game;  // none: the game folder is missing, so nothing stands in any way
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
        // The listed keys are checked paths, and so is every folder of one.
        auto place = checked_relative_path(part);
        auto seen =
            place && p.game ? entry_of(*p.game, *place) : std::expected<std::optional<PathInfo>, OsError>(std::nullopt);
        // Gone (or unreadable, which the download then reports): nothing below it stands either.
        if (!seen || !*seen) {
            if (!last) p.missing.emplace(part);
            return {};
        }
        const EntryKind kind = (*seen)->kind;
        if (!last) {
            if (kind == EntryKind::Folder) {
                p.folders.emplace(part);
                continue;
            }
            if (kind != EntryKind::Link && is_kept(rule_mode(p.rules, part, SyncMode::Sync)))
                return std::unexpected(place_error(kPlaceKept, key, part));
        } else {
            if (kind != EntryKind::Folder) return {};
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

std::expected<SyncPlan, PlanError> plan_instance_files(const ClientIndex& index, const std::set<std::string>& enabled,
                                                       std::string_view client_id,
                                                       const std::filesystem::path& game_folder,
                                                       const LocalFiles& local, const Root* game) {
    auto rules = compile_sync_rules(index.profile.sync_rules);
    if (!rules) return std::unexpected(PlanError{PlanError::Kind::BadGlob, error_text(rules.error())});
    auto listed = listed_game_files(index, enabled);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return plan_instance_files(index, *listed, enabled, client_id, game_folder, local, game);
}

std::expected<SyncPlan, PlanError> plan_instance_files(const ClientIndex& index, const ListedGameFiles& listed_set,
                                                       const std::set<std::string>& enabled, std::string_view client_id,
                                                       const std::filesystem::path& game_folder,
                                                       const LocalFiles& local, const Root* game) {
    auto rules = compile_sync_rules(index.profile.sync_rules);
    if (!rules) return std::unexpected(PlanError{PlanError::Kind::BadGlob, error_text(rules.error())});
    const ListedGameFiles* expected = &listed_set;
    const auto code = code_paths(index, enabled);
    for (const auto& listed : *expected) {
        const std::string_view key = listed.key();
        if (!ends_with_jar(key) && !code.contains(key)) continue;
        if (auto ok = require_code_digest(listed.entry->path, listed.entry->sha256); !ok)
            return std::unexpected(std::move(ok.error()));
    }

    // What stands in the way is looked at below the game folder opened as a
    // root (the caller's, or one opened here), never through a link.
    std::optional<Root> own;
    if (game == nullptr) {
        if (auto opened = Root::open(game_folder)) own.emplace(std::move(*opened));
    }
    SyncPlan plan;
    Places places{game != nullptr ? game : own ? &*own : nullptr, *rules, local, {}, {}, {}};
    const std::string cache_prefix = instance_game_prefix(client_id);
    const std::string url_prefix = fmt::format("clients/{}/main/", client_id);
    // Both lists are ordered by their keys' bytes: each is walked once beside the other.
    auto here = local.begin();
    for (std::size_t i = 0; i < expected->size(); ++i) {
        prefetch_entry(*expected, i);
        const ListedFile& listed = (*expected)[i];
        const std::string_view key = listed.key();
        const FileEntry& entry = *listed.entry;
        const SyncMode mode = rule_mode(*rules, key, SyncMode::Verify);
        // One comparison of the keys per step: before, equal or after.
        int order = 1;
        while (here != local.end() && (order = here->first.compare(key)) < 0) ++here;
        const bool present = here != local.end() && order == 0;
        // Code the game loads is never a link, whatever the rules say: one
        // there (even to a matching copy outside, whose owner could change
        // it after the check) is replaced by the real, checked file.
        const bool linked_code = present && here->second.link && (ends_with_jar(key) || code.contains(key));
        if (mode == SyncMode::Ignore && !linked_code) continue;
        if (present && !linked_code && (mode == SyncMode::Once || here->second.sha256.view() == entry.sha256.view()))
            continue;
        if (auto ok = claim_place(places, key, mode); !ok) return std::unexpected(std::move(ok.error()));
        plan.jobs.push_back({.url = url_prefix + encode_url_path(entry.path),
                             .sha256 = entry.sha256.str(),
                             .sha1 = {},
                             .size = entry.size,
                             .cache_key = std::string(cache_prefix).append(key),
                             .root = game,
                             .place = listed.rel.path()});
    }
    for (const auto& key : places.cleared) plan.clearings.push_back(game_folder / std::filesystem::path(key));
    auto listed_at = expected->begin();
    for (const auto& [key, file] : local) {
        while (listed_at != expected->end() && listed_at->key() < key) ++listed_at;
        if (listed_at != expected->end() && listed_at->key() == key) continue;
        if (under_cleared(places.cleared, key)) continue;
        if (rule_mode(*rules, key, SyncMode::Sync) == SyncMode::Verify)
            plan.removals.push_back(game_folder / std::filesystem::path(file.below(key)));
    }
    return plan;
}

std::expected<void, OsError> clear_places(const Root& root, std::span<const std::filesystem::path> paths) {
    for (const auto& path : paths) {
        const std::filesystem::path below = path.lexically_relative(root.path());
        auto rel = checked_relative_path(below.generic_string());
        if (below.empty() || *below.begin() == ".." || !rel)
            return std::unexpected(at_path(path, OsError::from_errno(EINVAL)));
        if (auto r = root.remove(*rel); !r) return std::unexpected(r.error());
    }
    return {};
}

}  // namespace orvalis::core
