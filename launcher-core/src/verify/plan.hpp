#pragma once

// What a sync downloads: the checks of the files that live under the data
// directory (libraries, the client jar, the guard file, asset objects).
// Nothing here downloads or deletes; a missing or wrong file becomes a job.

#include "fsutil/fsutil.hpp"
#include "hashcache/hashcache.hpp"
#include "index/model.hpp"
#include "net/downloader.hpp"
#include "platform_id/platform_id.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

struct SyncPlan {
    std::vector<DownloadJob> jobs;                // in the order planned
    // One per job: the hash-cache key its file is checked under, empty for
    // files the cache does not keep (asset objects).
    std::vector<std::string> cache_keys;
    std::vector<std::filesystem::path> removals;  // files the scan found that the rules remove
};

// Why a planner planned nothing. An unsafe path or asset hash carries the
// finished text "небезопасный путь: {}"; a sync rule that does not compile
// carries the matcher's description, which the pipeline words as
// "некорректный glob в syncRules: {}".
struct PlanError {
    enum class Kind { UnsafePath, BadGlob };
    Kind kind = Kind::UnsafePath;
    std::string text;
    friend bool operator==(const PlanError&, const PlanError&) = default;
};

// Appends a job for the file at `path` under the data directory unless it is
// a regular file whose SHA-256 equals `sha256` (letter case aside). The
// digest comes from the cache in a normal sync (`full` false) and is always
// taken afresh in a full verification; the key is the index's path text.
void check_file(const std::filesystem::path& data_dir, bool full, HashCache& cache, const RelPath& path,
                std::string_view sha256, std::uint64_t size, SyncPlan& plan);

// The libraries that `platform` allows, then the client jar, then the guard
// file (also without a version block). Every path is checked before any file
// is looked at.
std::expected<SyncPlan, PlanError> plan_libraries(const ClientIndex& index, const PlatformId& platform,
                                                  const std::filesystem::path& data_dir, HashCache& cache, bool full);

// One job per distinct hash, walked in the order of the asset names, for an
// object whose file is missing, not regular or of another length; in a full
// verification also for one whose SHA-1 differs. Every hash must be 40
// hexadecimal characters.
std::expected<SyncPlan, PlanError> plan_assets(const std::map<std::string, AssetObject>& objects,
                                               const std::filesystem::path& data_dir, bool full);

// After a batch has been downloaded: every job with a cache key and a SHA-256
// was checked against that digest on arrival, so its file's length, time and
// (lower-case) digest go into the cache and the next sync need not read it
// again. A file that is gone or not regular by now is left out.
void remember_downloads(HashCache& cache, const std::vector<DownloadJob>& jobs,
                        const std::vector<std::string>& cache_keys);

}  // namespace orvalis::core
