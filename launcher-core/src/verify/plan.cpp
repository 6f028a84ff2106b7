#include "verify/plan.hpp"

#include "crypto/digest.hpp"
#include "crypto/hash.hpp"
#include "fsutil/folders.hpp"
#include "fsutil/root.hpp"
#include "index/rules.hpp"
#include "net/http.hpp"
#include "text/ascii.hpp"
#include "verify/base_dir.hpp"
#include "verify/parallel.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace orvalis::core {

namespace {

using verify_detail::BaseDir;

// How many entries ahead a walk over a model fetches the strings it is about to read.
constexpr std::size_t kAhead = 8;

struct Checked {
    RelPath path;
    const std::string* published;  // the index's own text, which the url keeps
    std::string_view sha256;       // the index's own text: read here, without its model's cold string beside it
    std::uint64_t size;
};

// Every file this planner fetches is code the game runs: none without its digest.
std::expected<void, PlanError> add_checked(std::vector<Checked>& out, const std::string& path,
                                           const std::string& sha256, std::uint64_t size) {
    auto rel = checked_relative_path(path);
    if (!rel) return std::unexpected(PlanError{PlanError::Kind::UnsafePath, error_text(rel.error())});
    if (auto ok = require_code_digest(path, sha256); !ok) return ok;
    out.push_back({std::move(*rel), &path, sha256, size});
    return {};
}

// The files' places in the byte order of their paths (of equal paths, the
// first listed first): the order a walk meets them in a sorted tree, the
// hash cache's order too. Taken as listed when the list is in that order.
// Most comparisons are of one number: for a path that begins with the
// folders most paths share (those of the first and the middle one), the
// eight bytes after them, read in their order.
std::vector<std::uint32_t> path_order(std::span<const Checked> files) {
    std::vector<std::uint32_t> order(files.size());
    if (files.empty()) return order;
    const std::string_view first = files[0].path.text(), middle = files[files.size() / 2].path.text();
    std::string_view shared = first.substr(
        0, static_cast<std::size_t>(std::mismatch(first.begin(), first.end(), middle.begin(), middle.end()).first -
                                    first.begin()));
    shared = shared.substr(0, shared.rfind('/') == std::string_view::npos ? 0 : shared.rfind('/') + 1);
    struct Keyed {
        std::uint64_t head;
        std::uint32_t at;
        bool headed;  // the path begins with `shared`
    };
    std::vector<Keyed> keyed(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string_view text = files[i].path.text();
        keyed[i] = {0, static_cast<std::uint32_t>(i), text.starts_with(shared)};
        if (!keyed[i].headed) continue;
        const std::string_view rest = text.substr(shared.size());
        for (std::size_t b = 0; b < 8; ++b)
            keyed[i].head = keyed[i].head << 8 | (b < rest.size() ? static_cast<unsigned char>(rest[b]) : 0u);
    }
    // Two paths past the same prefix differ first where their heads do, if
    // they do; a path shorter than eight bytes past it reads as if NUL bytes
    // followed, so equal heads are told apart by the whole paths.
    const auto before = [&](const Keyed& a, const Keyed& b) {
        if (a.headed && b.headed && a.head != b.head) return a.head < b.head;
        const int c = files[a.at].path.text().compare(files[b.at].path.text());
        return c < 0 || (c == 0 && a.at < b.at);
    };
    if (!std::is_sorted(keyed.begin(), keyed.end(), before)) std::sort(keyed.begin(), keyed.end(), before);
    for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].at;
    return order;
}

// The cache's entries walked in key order beside keys that come in that
// order: each look-up starts where the last one ended.
class CacheCursor {
public:
    explicit CacheCursor(const HashCache& cache) : at_(cache.entries.begin()), end_(cache.entries.end()) {}
    // The digest stored under `key` (not before the last key asked) when
    // the entry's size and time equal `meta`'s, as cached_digest answers.
    const DigestText* digest(std::string_view key, const FileMeta& meta) {
        // A few steps forward, else a binary search of the rest: entries of
        // other files may lie between two of these.
        for (int step = 0; at_ != end_ && at_->first < key; ++step) {
            if (step == 4) {
                at_ = std::lower_bound(at_, end_, key, [](const auto& e, std::string_view k) { return e.first < k; });
                break;
            }
            ++at_;
        }
        if (at_ == end_ || at_->first != key) return nullptr;
        const CacheEntry& e = at_->second;
        return e.size == meta.size && e.mtime_millis == meta.mtime_millis ? &e.sha256 : nullptr;
    }

private:
    CacheEntries::const_iterator at_;
    CacheEntries::const_iterator end_;
};

// The metadata of the file at `rel` below `folders`' root, a link at its
// name not followed; false when it cannot be queried or a link stands on
// the way to it.
bool meta_of(FolderChain& folders, const RelPath& rel, FileMeta& out) {
    const std::string& text = rel.text();
    const std::size_t slash = text.rfind('/');
    auto dir = folders.open(slash == std::string::npos ? std::string_view() : std::string_view(text).substr(0, slash));
    const char* name = slash == std::string::npos ? text.c_str() : text.c_str() + slash + 1;
    struct stat st {};
    if (!dir || ::fstatat(*dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    out = meta_from_stat(st);
    return true;
}

// A job for each file that is missing, not regular or of another digest,
// with what stands in its way cleared. A digest the cache holds for the
// file's length and time is trusted in a quick check; every other one is
// read, all of them at once on all cores, and kept in the cache. The files
// are looked at in path order, so that each folder is opened once below
// the one before it and the cache is walked once beside them.
void check_all(const Root& root, CheckDepth depth, HashCache& cache, std::span<const Checked> files, SyncPlan& plan,
               const std::atomic<bool>* cancel) {
    std::vector<bool> holds(files.size(), false);
    std::vector<FileMeta> metas(files.size());
    std::vector<RelPath> to_read;
    std::vector<std::size_t> read_for;
    const std::vector<std::uint32_t> order = path_order(files);
    {
        FolderChain folders(root);
        CacheCursor cached(cache);
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::size_t i = order[k];
            const Checked& f = files[i];
            // The next file's listed digest is fetched into the processor's
            // cache while this one's metadata is asked of the system: the
            // models' strings are heap blocks of their own, cold by now.
            if (k + 1 < order.size()) {
                const std::string_view next = files[order[k + 1]].sha256;
                __builtin_prefetch(next.data());
                __builtin_prefetch(next.data() + next.size() - 1);
            }
            // A file of another length than listed is wrong without being read.
            if (!meta_of(folders, f.path, metas[i]) || !metas[i].regular || metas[i].size != f.size) continue;
            if (depth == CheckDepth::Quick) {
                if (const DigestText* hit = cached.digest(f.path.text(), metas[i])) {
                    holds[i] = digest_matches(*hit, f.sha256);
                    continue;
                }
            }
            to_read.push_back(f.path);
            read_for.push_back(i);
        }
    }
    auto digests = digest_files(root, to_read, DigestKind::Sha256, digest_threads(), cancel);
    for (std::size_t k = 0; k < digests.size(); ++k) {
        if (!digests[k]) continue;
        const std::size_t i = read_for[k];
        holds[i] = digest_matches(*digests[k], files[i].sha256);
        remember(cache, files[i].path.text(), CacheEntry{metas[i].size, metas[i].mtime_millis, std::move(*digests[k])});
    }
    FolderMemo memo;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (holds[i]) continue;
        const Checked& f = files[i];
        find_obstacles(root, f.path.text(), plan.clearings, &memo);
        plan.jobs.push_back({.url = encode_url_path(*f.published),
                             .sha256 = std::string(f.sha256),
                             .sha1 = {},
                             .size = f.size,
                             .cache_key = f.path.text(),
                             .root = &root,
                             .place = f.path});
    }
}

// The distinct texts among many, without a heap node per text: open
// addressing over views of texts that outlive it. A cell is 32 bits of the
// text's hash and its place among the texts kept, so that a probe reads a
// text only when those bits agree, and the cells stay few cache lines.
class SeenTexts {
public:
    explicit SeenTexts(std::size_t n) : cells_(std::bit_ceil(std::max<std::size_t>(16, n * 2)), 0) {
        texts_.reserve(n);
    }
    // True the first time `text` is offered.
    bool insert(std::string_view text) {
        const std::uint64_t h = hash(text);
        const std::uint64_t tag = h >> 32 << 32;
        const std::size_t mask = cells_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
            const std::uint64_t cell = cells_[i];
            if (cell == 0) {
                texts_.push_back(text);
                cells_[i] = tag | texts_.size();
                return true;
            }
            if ((cell >> 32 << 32) == tag && texts_[static_cast<std::uint32_t>(cell) - 1] == text) return false;
        }
    }

private:
    // Every byte mixed in, eight at a time.
    static std::uint64_t hash(std::string_view text) {
        std::uint64_t h = text.size();
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, text.data() + i, 8);
            h = (h ^ w) * 0x9E3779B97F4A7C15u;
        }
        for (; i < text.size(); ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 0x100000001B3u;
        return h ^ (h >> 29);
    }
    std::vector<std::uint64_t> cells_;
    std::vector<std::string_view> texts_;
};

// The slot of a folder of two lower-case hexadecimal digits, or -1.
int lower_hex_pair(std::string_view hash) {
    const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    const int hi = digit(hash[0]), lo = digit(hash[1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

void find_obstacles(const Root& root, std::string_view rel, std::vector<std::filesystem::path>& clearings,
                    FolderMemo* memo) {
    for (std::size_t end = rel.find('/');; end = rel.find('/', end + 1)) {
        const std::string_view text = rel.substr(0, end);
        const bool last = end == std::string_view::npos;
        if (!last && memo) {
            if (memo->folders.contains(text)) continue;
            if (memo->missing.contains(text)) return;
        }
        auto part = checked_relative_path(text);
        if (!part) return;
        // Looked at below the root, the name itself without following a link.
        auto seen = entry_of(root, *part);
        // Gone: nothing below it stands either.
        if (!seen || !*seen) {
            if (!last && memo) memo->missing.emplace(text);
            return;
        }
        const bool folder = (*seen)->kind == EntryKind::Folder;
        if (!last && folder && memo) memo->folders.emplace(text);
        if (last ? folder : !folder) {
            const std::filesystem::path path = root.at(*part);
            if (std::find(clearings.begin(), clearings.end(), path) == clearings.end()) clearings.push_back(path);
            return;
        }
        if (last) return;
    }
}

std::expected<void, PlanError> require_code_digest(std::string_view path, std::string_view sha256) {
    if (is_sha256_hex(sha256)) return {};
    return std::unexpected(PlanError{PlanError::Kind::UnsafePath, fmt::format(fmt::runtime(kCodeWithoutDigest), path)});
}

std::expected<SyncPlan, PlanError> plan_libraries(const ClientIndex& index, const PlatformId& platform,
                                                  const Root& data, HashCache& cache, CheckDepth depth,
                                                  const std::atomic<bool>* cancel) {
    std::vector<Checked> files;
    if (index.version) {
        files.reserve(index.version->libraries.size() + 2);
        const auto& libs = index.version->libraries;
        for (std::size_t i = 0; i < libs.size(); ++i) {
            const Library& lib = libs[i];
            // The path and digest of a library some way ahead are fetched
            // meanwhile, so that their cache misses overlap.
            if (i + kAhead < libs.size()) {
                const Library& ahead = libs[i + kAhead];
                for (const std::string* text : {&ahead.path, &ahead.sha256}) {
                    __builtin_prefetch(text->data());
                    __builtin_prefetch(text->data() + text->size());  // a text may end in the next line
                }
            }
            if (!rules_allow(lib.rules, platform)) continue;
            if (auto ok = add_checked(files, lib.path, lib.sha256, lib.size); !ok) return std::unexpected(ok.error());
        }
        const auto& jar = index.version->client_jar;
        if (auto ok = add_checked(files, jar.path, jar.sha256, jar.size); !ok) return std::unexpected(ok.error());
    }
    if (index.guard) {
        if (auto ok = add_checked(files, index.guard->path, index.guard->sha256, index.guard->size); !ok)
            return std::unexpected(ok.error());
    }
    SyncPlan plan;
    check_all(data, depth, cache, files, plan, cancel);
    return plan;
}

std::expected<SyncPlan, PlanError> plan_assets(const AssetObjects& objects, const Root& data, CheckDepth depth,
                                               const std::atomic<bool>* cancel) {
    static const RelPath kObjectsFolder = fixed_path("assets/objects");
    SyncPlan plan;
    SeenTexts seen(objects.size());
    constexpr std::string_view kObjects = "assets/objects/";
    const BaseDir store(data, kObjectsFolder);
    // The distinct objects in name order, whether each holds by its metadata,
    // and in a full check the ones whose bytes must be read as well.
    std::vector<const AssetObject*> distinct;
    std::vector<bool> current;
    std::vector<RelPath> to_read;
    std::vector<std::size_t> read_for;
    distinct.reserve(objects.size());
    current.reserve(objects.size());
    std::string rel;
    // The store's 256 folders of lower-case digits, each leased from the
    // run's folders at its first object and held for the walk: objects fall
    // into them at random, so the run's table is asked once per folder, not
    // once per object. One that cannot be opened is tried once (nothing
    // changes while planning); other names go through the table.
    std::array<OpenFolders::Lease, 256> folders;
    std::array<bool, 256> tried{};
    // One walk over the objects: each hash's form is checked where it is
    // first met, before it names anything. A malformed one fails the plan
    // whatever was looked at before it, as nothing is changed while looking.
    auto ahead = objects.begin();
    for (std::size_t k = 0; k < kAhead && ahead != objects.end(); ++k) ++ahead;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const AssetObject& object = it->second;
        // The hash of an object some way ahead is fetched meanwhile, and the
        // next one's whole while the system answers for this one: what was
        // fetched far ahead may be gone again by then.
        if (ahead != objects.end()) {
            __builtin_prefetch(ahead->second.hash.data());
            ++ahead;
        }
        if (auto next = std::next(it); next != objects.end()) {
            __builtin_prefetch(next->second.hash.data());
            __builtin_prefetch(next->second.hash.data() + next->second.hash.size());
        }
        if (!is_sha1_hex(object.hash))
            return std::unexpected(PlanError{PlanError::Kind::UnsafePath, unsafe_path_text(object.hash)});
        if (!seen.insert(object.hash)) continue;
        FileMeta meta;
        // The hash is 40 hexadecimal digits: its first two are a folder's
        // name and the whole a file's, both safe.
        const std::string_view folder = std::string_view(object.hash).substr(0, 2);
        bool found = false;
        if (const int slot = lower_hex_pair(object.hash); slot >= 0) {
            const auto at = static_cast<std::size_t>(slot);
            if (!tried[at]) {
                tried[at] = true;
                folders[at] = store.lease(folder);
            }
            found = BaseDir::meta_at(folders[at], object.hash.c_str(), meta);
        } else {
            found = store.meta_in(folder, object.hash.c_str(), meta);
        }
        const bool fits = found && meta.regular && meta.size == object.size;
        if (fits && depth == CheckDepth::Full) {
            rel.assign(kObjects).append(object.hash, 0, 2).push_back('/');
            rel.append(object.hash);
            to_read.push_back(fixed_path(rel));
            read_for.push_back(distinct.size());
        }
        distinct.push_back(&object);
        current.push_back(fits);
    }
    auto digests = digest_files(data, to_read, DigestKind::Sha1, digest_threads(), cancel);
    for (std::size_t k = 0; k < digests.size(); ++k) {
        const std::size_t i = read_for[k];
        current[i] = digests[k] && digest_matches(*digests[k], distinct[i]->hash);
    }
    FolderMemo memo;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        if (current[i]) continue;
        const AssetObject& object = *distinct[i];
        rel.assign(kObjects).append(object.hash, 0, 2).push_back('/');
        rel.append(object.hash);
        find_obstacles(data, rel, plan.clearings, &memo);
        // The hash is 40 hexadecimal digits, so the path is a safe one.
        plan.jobs.push_back({.url = rel,
                             .sha256 = {},
                             .sha1 = object.hash,
                             .size = object.size,
                             .root = &data,
                             .place = fixed_path(rel)});
    }
    return plan;
}

void remember_downloads(HashCache& cache, std::span<const DownloadJob> jobs, std::span<const Installed> installed) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const DownloadJob& job = jobs[i];
        if (job.cache_key.empty() || job.sha256.empty()) continue;
        FileMeta meta;
        if (i < installed.size() && installed[i].done) {
            meta = {.regular = true,
                    .size = installed[i].size,
                    .mtime_millis = mtime_millis(installed[i].mtime_seconds, installed[i].mtime_nanoseconds)};
        } else {
            if (job.root == nullptr) continue;
            auto looked = file_meta(*job.root, job.place);
            if (!looked || !looked->regular) continue;
            meta = *looked;
        }
        remember(cache, job.cache_key, CacheEntry{meta.size, meta.mtime_millis, ascii_lower(job.sha256)});
    }
}

}  // namespace orvalis::core
