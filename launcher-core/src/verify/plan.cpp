#include "verify/plan.hpp"

#include "crypto/hash.hpp"
#include "index/rules.hpp"

#include <fmt/format.h>

#include <unordered_set>

namespace orvalis::core {

namespace {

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

}  // namespace

void check_file(const std::filesystem::path& data_dir, bool full, HashCache& cache, const RelPath& path,
                std::string_view sha256, std::uint64_t size, SyncPlan& plan) {
    auto location = path.under(data_dir);
    // One metadata query serves both the regular-file test and the cache's
    // size and time test; a folder or a link without a target is never read.
    auto meta = file_meta(location);
    if (meta && meta->regular) {
        auto digest = full ? rehash_file(cache, path.text(), location, *meta)
                           : cached_sha256(cache, path.text(), location, *meta);
        if (digest && digest_matches(*digest, sha256)) return;
    }
    plan.jobs.push_back({path.text(), std::move(location), std::string(sha256), {}, size});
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
    for (const auto& f : files) check_file(data_dir, full, cache, f.path, *f.sha256, f.size, plan);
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
    std::string rel;
    for (const auto& [name, object] : objects) {
        if (!seen.insert(object.hash).second) continue;
        rel.assign("assets/objects/").append(object.hash, 0, 2).push_back('/');
        rel.append(object.hash);
        auto location = data_dir / rel;
        auto meta = file_meta(location);
        bool current = meta && meta->regular && meta->size == object.size;
        if (current && full) {
            auto digest = sha1_file(location);
            current = digest && digest_matches(*digest, object.hash);
        }
        if (!current) plan.jobs.push_back({rel, std::move(location), {}, object.hash, object.size});
    }
    return plan;
}

}  // namespace orvalis::core
