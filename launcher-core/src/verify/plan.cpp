#include "verify/plan.hpp"

#include "crypto/hash.hpp"
#include "index/rules.hpp"
#include "verify/base_dir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace orvalis::core {

namespace {

using verify_detail::BaseDir;

struct Checked {
    RelPath path;
    const std::string* sha256;
    std::uint64_t size;
};

std::expected<void, PlanError> add_checked(std::vector<Checked>& out, const std::string& path,
                                           const std::string& sha256, std::uint64_t size) {
    auto rel = checked_relative_path(path);
    if (!rel) return std::unexpected(PlanError{PlanError::Kind::UnsafePath, std::move(rel.error())});
    out.push_back({std::move(*rel), &sha256, size});
    return {};
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_sha1_hex(std::string_view hash) {
    if (hash.size() != 40) return false;
    for (char c : hash) {
        if (!is_hex(c)) return false;
    }
    return true;
}

// Whether the regular file at `path` has the digest `sha256`.
bool digest_is(const BaseDir& data, bool full, HashCache& cache, const RelPath& path, const FileMeta& meta,
               std::string_view sha256) {
    if (!full) {
        if (const std::string* hit = cached_digest(cache, path.text(), meta)) return digest_matches(*hit, sha256);
    }
    const auto location = path.under(data.path());
    auto digest = full ? rehash_file(cache, path.text(), location, meta) : cached_sha256(cache, path.text(), location, meta);
    return digest && digest_matches(*digest, sha256);
}

void check_in(const BaseDir& data, bool full, HashCache& cache, const RelPath& path, std::string_view sha256,
              std::uint64_t size, SyncPlan& plan) {
    // One metadata query serves both the regular-file test and the cache's
    // size and time test; a folder or a link without a target is never read.
    FileMeta meta;
    if (data.meta(path.text().c_str(), meta) && meta.regular && digest_is(data, full, cache, path, meta, sha256)) return;
    plan.jobs.push_back({path.text(), path.under(data.path()), std::string(sha256), {}, size});
    plan.cache_keys.push_back(path.text());
}

}  // namespace

void check_file(const std::filesystem::path& data_dir, bool full, HashCache& cache, const RelPath& path,
                std::string_view sha256, std::uint64_t size, SyncPlan& plan) {
    check_in(BaseDir(data_dir), full, cache, path, sha256, size, plan);
}

std::expected<SyncPlan, PlanError> plan_libraries(const ClientIndex& index, const PlatformId& platform,
                                                  const std::filesystem::path& data_dir, HashCache& cache,
                                                  bool full) {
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
    const BaseDir data(data_dir);
    for (const auto& f : files) check_in(data, full, cache, f.path, *f.sha256, f.size, plan);
    return plan;
}

std::expected<SyncPlan, PlanError> plan_assets(const std::map<std::string, AssetObject>& objects,
                                               const std::filesystem::path& data_dir, bool full) {
    for (const auto& [name, object] : objects) {
        if (!is_sha1_hex(object.hash))
            return std::unexpected(PlanError{PlanError::Kind::UnsafePath, fmt::format("небезопасный путь: {}", object.hash)});
    }
    SyncPlan plan;
    std::unordered_set<std::string_view> seen;
    seen.reserve(objects.size());
    constexpr std::string_view kObjects = "assets/objects/";
    const BaseDir store(data_dir / kObjects);
    std::string rel;
    for (const auto& [name, object] : objects) {
        if (!seen.insert(object.hash).second) continue;
        rel.assign(kObjects).append(object.hash, 0, 2).push_back('/');
        rel.append(object.hash);
        FileMeta meta;
        bool current = store.meta(rel.c_str() + kObjects.size(), meta) && meta.regular && meta.size == object.size;
        if (current && full) {
            auto digest = sha1_file(data_dir / rel);
            current = digest && digest_matches(*digest, object.hash);
        }
        if (!current) {
            plan.jobs.push_back({rel, data_dir / rel, {}, object.hash, object.size});
            plan.cache_keys.emplace_back();
        }
    }
    return plan;
}

void remember_downloads(HashCache& cache, const std::vector<DownloadJob>& jobs,
                        const std::vector<std::string>& cache_keys) {
    const std::size_t n = std::min(jobs.size(), cache_keys.size());
    for (std::size_t i = 0; i < n; ++i) {
        const DownloadJob& job = jobs[i];
        if (cache_keys[i].empty() || job.sha256.empty()) continue;
        auto meta = file_meta(job.dest);
        if (!meta || !meta->regular) continue;
        std::string digest = job.sha256;
        for (char& c : digest)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        cache.entries.insert_or_assign(cache_keys[i], CacheEntry{meta->size, meta->mtime_millis, std::move(digest)});
    }
}

}  // namespace orvalis::core
