#pragma once

// What a sync downloads: the checks of the files that live under the data
// directory (libraries, the client jar, the guard file, asset objects).
// Nothing here downloads or deletes; a missing or wrong file becomes a job.

#include "fsutil/fsutil.hpp"
#include "hashcache/hashcache.hpp"
#include "index/model.hpp"
#include "net/downloader.hpp"
#include "platform_id/platform_id.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

class Root;

struct SyncPlan {
    // In the order planned; each carries the hash-cache key its file is
    // checked under (empty for asset objects, which the cache does not keep).
    std::vector<DownloadJob> jobs;
    // Entries that stand where a download needs its place (a file or link
    // where a folder must be, a folder where the file must be): removed
    // before the batch, a link as a link and a folder with what it holds.
    std::vector<std::filesystem::path> clearings;
    std::vector<std::filesystem::path> removals;  // files the scan found that the rules remove
};

// Why a planner planned nothing. An unsafe path or asset hash carries the
// finished text "небезопасный путь: {}", code without a digest
// `kCodeWithoutDigest`, a place the rules keep from being cleared one of the
// texts of instance_files.hpp; a sync rule that does not compile carries the
// matcher's description, which the pipeline words as
// "некорректный glob в syncRules: {}".
struct PlanError {
    enum class Kind { UnsafePath, BadGlob, PlaceTaken };
    Kind kind = Kind::UnsafePath;
    std::string text;
    friend bool operator==(const PlanError&, const PlanError&) = default;
};

// A file that will run (a library, the client jar, the guard, a jar or the
// native binary of the game folder) listed with a digest that is not 64
// hexadecimal characters; the placeholder takes the path as the index writes it.
inline constexpr std::string_view kCodeWithoutDigest = "небезопасный путь: {} (нет sha256)";

// What stands where the download of `rel` (below `root`) needs its place: a
// folder at the file's own name, or a file or link where one of its folders
// goes, each looked at through the rooted layer without following a link.
// Each is added to `clearings` (removed before the batch, a link as the link
// itself); the places below the data folder that a sync downloads into are
// the launcher's own. With `memo`, the folders on the way already looked at
// in one planning (nothing is changed while it plans) are not looked at
// again.
struct FolderMemo {
    std::set<std::string, std::less<>> folders;  // real folders
    std::set<std::string, std::less<>> missing;  // nothing below them stands either
};
void find_obstacles(const Root& root, std::string_view rel, std::vector<std::filesystem::path>& clearings,
                    FolderMemo* memo = nullptr);

// Refuses code whose digest is missing or malformed, so that nothing is ever
// placed without the check that makes it the index's file.
std::expected<void, PlanError> require_code_digest(std::string_view path, std::string_view sha256);

// How deep a check of files already in place goes.
enum class CheckDepth {
    Quick,  // a digest the cache holds for the file's length and time is trusted
    Full,   // every digest taken afresh, and assets checked by their content
};

// The libraries that `platform` allows, then the client jar, then the guard
// file (also without a version block). Every path and digest is checked
// before any file is looked at; each url is the path as the index writes it,
// percent-encoded. Each job is placed below `data` (which must outlive the
// download of the jobs) at its checked path. A set `cancel` ends the reading
// of digests between two blocks; a file left unread is then planned for
// download, which the same cancel ends before it starts.
std::expected<SyncPlan, PlanError> plan_libraries(const ClientIndex& index, const PlatformId& platform,
                                                  const Root& data, HashCache& cache, CheckDepth depth,
                                                  const std::atomic<bool>* cancel = nullptr);

// One job per distinct hash, walked in the order of the asset names, for an
// object whose file is missing, not regular or of another length; in a full
// verification also for one whose SHA-1 differs. Every hash must be 40
// hexadecimal characters. Jobs are placed below `data` as plan_libraries's
// are, and `cancel` is seen as there.
std::expected<SyncPlan, PlanError> plan_assets(const AssetObjects& objects, const Root& data, CheckDepth depth,
                                               const std::atomic<bool>* cancel = nullptr);

// After a batch has been downloaded: every job with a cache key and a SHA-256
// was checked against that digest on arrival, so its file's length, time and
// (lower-case) digest go into the cache under the job's own key and the next
// sync need not read it again. The length and time come from `installed`
// (download_all's record, one entry per job) where it has them; otherwise the
// file is looked at, and one that is gone or not regular by now is left out.
void remember_downloads(HashCache& cache, std::span<const DownloadJob> jobs, std::span<const Installed> installed = {});

}  // namespace orvalis::core
