#include "verify/plan.hpp"

#include "crypto/digest.hpp"
#include "crypto/hash.hpp"
#include "fsutil/root.hpp"
#include "index/rules.hpp"
#include "net/http.hpp"
#include "text/ascii.hpp"
#include "verify/base_dir.hpp"
#include "verify/parallel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace orvalis::core {

namespace {

using verify_detail::BaseDir;

struct Checked {
    RelPath path;
    const std::string* published;  // the index's own text, which the url keeps
    const std::string* sha256;
    std::uint64_t size;
};

// Every file this planner fetches is code the game runs: none without its digest.
std::expected<void, PlanError> add_checked(std::vector<Checked>& out, const std::string& path,
                                           const std::string& sha256, std::uint64_t size) {
    auto rel = checked_relative_path(path);
    if (!rel) return std::unexpected(PlanError{PlanError::Kind::UnsafePath, error_text(rel.error())});
    if (auto ok = require_code_digest(path, sha256); !ok) return ok;
    out.push_back({std::move(*rel), &path, &sha256, size});
    return {};
}

// A job for each file that is missing, not regular or of another digest,
// with what stands in its way cleared. A digest the cache holds for the
// file's length and time is trusted in a quick check; every other one is
// read, all of them at once on all cores, and kept in the cache.
void check_all(const Root& root, CheckDepth depth, HashCache& cache, std::span<const Checked> files, SyncPlan& plan,
               const std::atomic<bool>* cancel) {
    const BaseDir data(root);
    std::vector<bool> holds(files.size(), false);
    std::vector<FileMeta> metas(files.size());
    std::vector<RelPath> to_read;
    std::vector<std::size_t> read_for;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Checked& f = files[i];
        // A file of another length than listed is wrong without being read.
        if (!data.meta(f.path, metas[i]) || !metas[i].regular || metas[i].size != f.size) continue;
        if (depth == CheckDepth::Quick) {
            if (const DigestText* hit = cached_digest(cache, f.path.text(), metas[i])) {
                holds[i] = digest_matches(*hit, *f.sha256);
                continue;
            }
        }
        to_read.push_back(f.path);
        read_for.push_back(i);
    }
    auto digests = digest_files(root, to_read, DigestKind::Sha256, digest_threads(), cancel);
    for (std::size_t k = 0; k < digests.size(); ++k) {
        if (!digests[k]) continue;
        const std::size_t i = read_for[k];
        holds[i] = digest_matches(*digests[k], *files[i].sha256);
        remember(cache, files[i].path.text(), CacheEntry{metas[i].size, metas[i].mtime_millis, std::move(*digests[k])});
    }
    FolderMemo memo;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (holds[i]) continue;
        const Checked& f = files[i];
        find_obstacles(root, f.path.text(), plan.clearings, &memo);
        plan.jobs.push_back({.url = encode_url_path(*f.published),
                             .sha256 = *f.sha256,
                             .sha1 = {},
                             .size = f.size,
                             .cache_key = f.path.text(),
                             .root = &root,
                             .place = f.path});
    }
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
        for (const auto& lib : index.version->libraries) {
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

std::expected<SyncPlan, PlanError> plan_assets(const std::map<std::string, AssetObject>& objects, const Root& data,
                                               CheckDepth depth, const std::atomic<bool>* cancel) {
    static const RelPath kObjectsFolder = fixed_path("assets/objects");
    SyncPlan plan;
    std::unordered_set<std::string_view> seen;
    seen.reserve(objects.size());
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
    // One walk over the objects: each hash's form is checked where it is
    // first met, before it names anything. A malformed one fails the plan
    // whatever was looked at before it, as nothing is changed while looking.
    for (const auto& [name, object] : objects) {
        if (!is_sha1_hex(object.hash))
            return std::unexpected(PlanError{PlanError::Kind::UnsafePath, unsafe_path_text(object.hash)});
        if (!seen.insert(object.hash).second) continue;
        FileMeta meta;
        // The hash is 40 hexadecimal digits: its first two are a folder's
        // name and the whole a file's, both safe.
        const bool fits = store.meta_in(std::string_view(object.hash).substr(0, 2), object.hash.c_str(), meta) &&
                          meta.regular && meta.size == object.size;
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
