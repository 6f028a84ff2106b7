#include "pipeline/sync.hpp"

#include "crypto/digest.hpp"
#include "features/options.hpp"
#include "fetcher/fetcher.hpp"
#include "fsutil/document.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
#include "game/games.hpp"
#include "hashcache/hashcache.hpp"
#include "index/asset_index.hpp"
#include "index/rules.hpp"
#include "index/writer.hpp"
#include "net/http.hpp"
#include "pipeline/agent_pin.hpp"
#include "pipeline/client_index.hpp"
#include "pipeline/runtimes.hpp"
#include "pipeline/tidy.hpp"
#include "regions/min_version.hpp"
#include "regions/remote_config.hpp"
#include "runtime/runtime.hpp"
#include "verify/places.hpp"
#include "verify/plan.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

namespace orvalis::app {

namespace {

// The one folder the agent of the remote configuration may live in.
constexpr std::string_view kAgentsFolder = "agents/";

core::CoreError plan_error(const core::PlanError& e) {
    if (e.kind == core::PlanError::Kind::BadGlob) return sync_rule_glob_error(e.text);
    return core::CoreError::message(e.text);
}

// The asset index named by the version block: kept when its digest holds,
// else fetched alone, then read and parsed.
std::expected<core::AssetIndexFile, core::CoreError> load_asset_index(const core::AssetIndexRef& ref,
                                                                      const core::Root& data,
                                                                      const core::Downloader& downloader,
                                                                      const std::atomic<bool>& cancel) {
    auto rel = core::checked_relative_path(ref.path);
    if (!rel) return std::unexpected(std::move(rel.error()));
    if (!core::regular_file_with_sha256(data, *rel, ref.sha256, core::SizeRule::at_most(core::kUnsizedDownloadLimit),
                                        &cancel)) {
        std::vector<fs::path> obstacles;
        core::find_obstacles(data, rel->text(), obstacles);
        if (auto r = core::clear_places(data, obstacles); !r) return std::unexpected(std::move(r.error()));
        const core::DownloadJob job{.url = core::encode_url_path(ref.path),
                                    .sha256 = ref.sha256,
                                    .sha1 = {},
                                    .size = 0,
                                    .sized = false,
                                    .root = &data,
                                    .place = *rel};
        if (auto r = core::download_one(downloader, job, cancel); !r) return std::unexpected(std::move(r.error()));
    }
    auto bytes = core::read_document(data, *rel, core::kUnsizedDownloadLimit);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto parsed = core::parse_asset_index(*bytes);
    if (!parsed) return core::failure(core::asset_index_error(parsed.error()));
    return std::move(*parsed);
}

// How a removal below the roots treats what it finds.
enum class Removal {
    Whole,     // an obstacle: a folder goes with everything in it
    FileOnly,  // a file the rules remove: a folder there stays
};

// Removes each of `paths`, found by the planning below the game folder or
// the data folder, by its path relative to that root: a folder on the way
// that has turned into a link since is refused (ELOOP), never followed, so
// nothing outside is removed. Gone already is no error, nor is a folder on
// the way that has become a file (what stood below it is gone as well).
std::expected<void, core::OsError> remove_below(const core::Root& data, const core::Root& game,
                                                std::span<const fs::path> paths, Removal how) {
    for (const auto& path : paths) {
        const fs::path in_game = path.lexically_relative(game.path());
        const bool below_game = !in_game.empty() && *in_game.begin() != "..";
        const core::Root& root = below_game ? game : data;
        const fs::path rel_path = below_game ? in_game : path.lexically_relative(data.path());
        auto rel = core::checked_relative_path(rel_path.generic_string());
        if (!rel) return std::unexpected(core::at_path(path, core::OsError::from_errno(EINVAL)));
        auto r = how == Removal::Whole ? root.remove(*rel) : root.remove_file(*rel);
        if (!r && r.error().code() != ENOENT && r.error().code() != ENOTDIR)
            return std::unexpected(core::at_path(path, r.error()));
    }
    return {};
}

// Whether a regular file itself stands at `rel` below `root` (no link on
// the way or at its name followed) with exactly the bytes handed to it in
// pieces: each piece is compared with as much of the file as it holds, so
// neither is kept whole, and the first difference ends the reading.
class SameAsFile {
public:
    SameAsFile(const core::Root& root, const core::RelPath& rel) {
        auto fd = root.open_file(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st {};
        if (fd && ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode)) fd_ = std::move(*fd);
        same_ = static_cast<bool>(fd_);
    }
    void operator()(std::string_view piece) {
        while (same_ && !piece.empty()) {
            const ssize_t n = ::read(fd_.get(), buf_.data(), std::min(piece.size(), buf_.size()));
            if (n < 0 && errno == EINTR) continue;
            const auto got = static_cast<std::size_t>(std::max<ssize_t>(n, 0));
            same_ = got != 0 && std::memcmp(buf_.data(), piece.data(), got) == 0;
            piece.remove_prefix(got);
        }
    }
    // Whether the file held all the pieces and nothing after them.
    bool same() {
        if (!same_) return false;
        ssize_t n = 0;
        do n = ::read(fd_.get(), buf_.data(), 1);
        while (n < 0 && errno == EINTR);
        return n == 0;
    }

private:
    core::UniqueFd fd_;
    bool same_ = false;
    std::array<char, 64 * 1024> buf_{};
};

// How many of the scanned files `sizes` does not list; both are ordered by
// the same byte order, so one walk of each answers.
std::uint64_t files_not_listed(const core::LocalFiles& local, const core::ListedSizes& sizes) {
    std::uint64_t n = 0;
    auto listed = sizes.begin();
    for (const auto& [key, file] : local) {
        // One comparison of the keys per step: before, equal or after.
        int order = 1;
        while (listed != sizes.end() && (order = listed->first.compare(key)) < 0) ++listed;
        if (listed == sizes.end() || order != 0) ++n;
    }
    return n;
}

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// What a run reads before it plans: the signed index and its enabled
// features, the downloader, and the client's Java runtime (the agent placed
// on the way).
struct Gathered {
    core::ClientIndex index;
    core::EnabledSet enabled;
    Fetcher fetcher;
    ClientRuntime runtime;
};

std::expected<Gathered, core::CoreError> gather(AppState& state, const core::Root& data, const std::string& id,
                                                const std::atomic<bool>& cancel) {
    auto index = fetch_client_index(state, id, cancel);
    if (!index) return std::unexpected(std::move(index.error()));
    auto enabled = enabled_features(data, id, *index);
    if (!enabled) return std::unexpected(std::move(enabled.error()));
    if (auto places = core::check_listed_places(*index); !places) return std::unexpected(plan_error(places.error()));
    auto fetcher = Fetcher::create(dl_base(state));
    if (!fetcher) return std::unexpected(std::move(fetcher.error()));
    auto runtimes = load_runtimes_index(state, cancel);
    if (!runtimes) return std::unexpected(std::move(runtimes.error()));
    auto runtime = ensure_client_runtime(state, *fetcher, *runtimes, index->profile.runtime, id, cancel);
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    ensure_authlib_injector(state, *fetcher, *index, cancel);
    return Gathered{std::move(*index), std::move(*enabled), std::move(*fetcher), std::move(*runtime)};
}

// One run's plan, and what it counted for the outcome.
struct RunPlan {
    core::SyncPlan files;
    std::uint64_t libraries = 0;
    std::uint64_t assets = 0;
    std::uint64_t extra = 0;   // files of the game folder that the index does not list
    std::uint64_t listed = 0;  // files of the game folder that the index lists
};

// The libraries and the asset objects, planned below the data folder: every
// one is placed below that root without following a link on the way.
std::expected<void, core::CoreError> plan_shared_files(const core::Root& data, const Gathered& got,
                                                       core::HashCache& cache, core::CheckDepth depth,
                                                       const std::atomic<bool>& cancel, RunPlan& plan) {
    const core::ClientIndex& index = got.index;
    if (index.version) plan.libraries = count_libraries(got.runtime.platform, index.version->libraries);
    auto library_plan = core::plan_libraries(index, rules_platform(got.runtime.platform), data, cache, depth, &cancel);
    if (cancel.load()) return std::unexpected(core::CoreError(core::NetError::cancelled()));
    if (!library_plan) return std::unexpected(plan_error(library_plan.error()));
    plan.files.jobs = std::move(library_plan->jobs);
    plan.files.clearings = std::move(library_plan->clearings);
    if (!index.version) return {};
    auto asset_index = load_asset_index(index.version->asset_index, data, got.fetcher, cancel);
    if (!asset_index) return std::unexpected(std::move(asset_index.error()));
    auto asset_plan = core::plan_assets(asset_index->objects, data, depth, &cancel);
    if (!asset_plan) return std::unexpected(plan_error(asset_plan.error()));
    append(plan.files.jobs, std::move(asset_plan->jobs));
    append(plan.files.clearings, std::move(asset_plan->clearings));
    plan.assets = asset_index->objects.size();
    return {};
}

// The instance's own files, planned against a scan of its game folder.
std::expected<void, core::CoreError> plan_game_files(const core::Root& game, const std::string& id, const Gathered& got,
                                                     core::HashCache& cache, core::CheckDepth depth,
                                                     const std::atomic<bool>& cancel, RunPlan& plan) {
    const core::ClientIndex& index = got.index;
    const std::set<std::string> enabled_ids(got.enabled.begin(), got.enabled.end());
    // Only a listed file of its listed length is worth reading.
    auto listed_files = core::listed_game_files(index, enabled_ids);
    if (!listed_files) return std::unexpected(plan_error(listed_files.error()));
    const core::ListedSizes sizes = core::listed_sizes(*listed_files);
    auto local = core::scan_local_files(game.path(), cache, depth, id, &sizes, &cancel);
    // A cancel seen while a file was hashed ends the sync as one seen while it was fetched.
    if (cancel.load()) return std::unexpected(core::CoreError(core::NetError::cancelled()));
    if (!local) return std::unexpected(std::move(local.error()));
    // The listed paths are the keys of `sizes` (each checked once there), so
    // the files beside them are counted in one walk of both sorted lists.
    plan.listed = sizes.size();
    plan.extra = files_not_listed(*local, sizes);
    auto instance_plan = core::plan_instance_files(index, *listed_files, enabled_ids, id, game.path(), *local, &game);
    if (!instance_plan) return std::unexpected(plan_error(instance_plan.error()));
    append(plan.files.jobs, std::move(instance_plan->jobs));
    append(plan.files.clearings, std::move(instance_plan->clearings));
    append(plan.files.removals, std::move(instance_plan->removals));
    return {};
}

// The plan carried out: the free-space check, the clearings, the one
// download batch, the removals, then the hash cache and the manifest, each
// written only when it changed (a run that changed nothing writes nothing:
// no rewrite, no fsync, and no text of the cache made to compare with the
// file).
std::expected<void, core::CoreError> carry_out(AppState& state, const std::string& id, const core::Root& data,
                                               const core::Root& instance, const core::Root& game, const Gathered& got,
                                               core::HashCache& cache, core::CheckDepth depth,
                                               const std::atomic<bool>& cancel, const RunPlan& plan) {
    static const core::RelPath kHashes = core::fixed_path("cache/hashes.json");
    const std::vector<core::DownloadJob>& jobs = plan.files.jobs;
    // A batch larger than the free space of the data folder's disk fails
    // before anything is cleared or fetched.
    if (auto r = core::check_free_space(state.data_dir, core::batch_bytes(jobs)); !r)
        return std::unexpected(std::move(r.error()));
    // What stands in a download's way goes first; every other removal waits
    // until the whole batch has arrived.
    if (auto r = remove_below(data, game, plan.files.clearings, Removal::Whole); !r)
        return std::unexpected(std::move(r.error()));
    const auto stage = depth == core::CheckDepth::Full ? ProgressPayload::kRepair : ProgressPayload::kDownload;
    std::vector<core::Installed> installed(jobs.size());
    if (auto r =
            core::download_all(got.fetcher, jobs, kSyncWorkers, emit_progress(state, id, stage), cancel, installed);
        !r)
        return std::unexpected(std::move(r.error()));
    core::remember_downloads(cache, jobs, installed);
    if (auto r = remove_below(data, game, plan.files.removals, Removal::FileOnly); !r)
        return std::unexpected(std::move(r.error()));
    if (cache.changed) {
        if (auto r = core::save_hash_cache(cache, data, kHashes); !r)
            return std::unexpected(core::at_path(data.at(kHashes), r.error()));
    }
    const core::RelPath& in_instance = core::manifest_in_instance();
    // Compared as it is written; the text is made whole only to be written.
    auto manifest = std::make_unique<SameAsFile>(instance, in_instance);
    core::manifest_json_pieces(got.index, [&](std::string_view piece) { (*manifest)(piece); });
    if (!manifest->same()) {
        if (auto r = instance.write_atomic(in_instance, core::manifest_json_bytes(got.index)); !r)
            return std::unexpected(core::at_path(instance.at(in_instance), r.error()));
    }
    remove_sync_leftovers(data, id, jobs);
    return {};
}

// Everything from the minimum-version check on, with the lock held and
// "syncing" sent. The launcher's own files are read and written below the
// data folder and the instance folder as roots, each opened once here:
// never through a link on the way.
std::expected<SyncOutcome, core::CoreError> locked_run(AppState& state, const std::string& id, core::CheckDepth depth,
                                                       const std::atomic<bool>& cancel) {
    if (auto r = check_min_version(state); !r) return std::unexpected(std::move(r.error()));
    // A link at `instances` or at the game folder is refused before anything
    // is read or written there; a missing one is made once the index is in.
    if (auto r = existing_game_place(state, id); !r) return std::unexpected(std::move(r.error()));
    auto data = state.data();
    if (!data) return std::unexpected(std::move(data.error()));
    const core::Root& data_root = **data;
    remove_runtime_leftovers(data_root);
    auto got = gather(state, data_root, id, cancel);
    if (!got) return std::unexpected(std::move(got.error()));

    static const core::RelPath kHashes = core::fixed_path("cache/hashes.json");
    core::HashCache cache = core::load_hash_cache(data_root, kHashes);
    RunPlan plan;
    if (auto r = plan_shared_files(data_root, *got, cache, depth, cancel, plan); !r) return std::unexpected(r.error());
    auto instance = instance_root(state, id, core::FolderOpen::Create);
    if (!instance) return std::unexpected(std::move(instance.error()));
    auto game = core::open_game_folder(*instance, core::FolderOpen::Create);
    if (!game) return std::unexpected(core::CoreError(std::move(game.error())));
    if (auto r = plan_game_files(*game, id, *got, cache, depth, cancel, plan); !r) return std::unexpected(r.error());
    if (auto r = carry_out(state, id, data_root, *instance, *game, *got, cache, depth, cancel, plan); !r)
        return std::unexpected(r.error());
    emit_state(state, id, states::kReady);

    SyncOutcome out;
    out.checked = plan.assets + plan.libraries + plan.extra + plan.listed;
    out.repaired = plan.files.jobs.size() + plan.files.clearings.size() + plan.files.removals.size();
    out.index = std::move(got->index);
    return out;
}

}  // namespace

std::expected<void, core::CoreError> existing_game_place(const AppState& state, std::string_view client_id) {
    auto game = game_root(state, client_id, core::FolderOpen::Existing);
    if (!game && !is_missing(game.error())) return std::unexpected(std::move(game.error()));
    return {};
}

core::PlatformId rules_platform(const core::Platform& platform) {
    core::PlatformId id = core::current_platform();
    id.os = platform.os;
    id.arch = platform.arch;
    return id;
}

std::uint64_t count_libraries(const core::Platform& platform, std::span<const core::Library> libraries) {
    const core::PlatformId id = rules_platform(platform);
    std::uint64_t n = 2;
    for (const auto& lib : libraries)
        if (core::rules_allow(lib.rules, id)) ++n;
    return n;
}

std::set<std::string> expected_files(std::span<const core::FileEntry> files, const core::EnabledSet& enabled) {
    std::set<std::string> out;
    for (const auto& f : files) {
        if (f.feature && !enabled.contains(*f.feature)) continue;
        // The form the scan keys its files by; a path that fails the check
        // stays as written, and the planning then refuses it.
        auto rel = core::checked_relative_path(f.path);
        out.insert(rel ? rel->text() : f.path.str());
    }
    return out;
}

std::uint64_t count_extra_files(const core::LocalFiles& local, const std::set<std::string>& expected) {
    std::uint64_t n = 0;
    for (const auto& [path, file] : local)
        if (!expected.contains(std::string(path))) ++n;
    return n;
}

core::CoreError sync_rule_glob_error(std::string_view text) {
    return core::CoreError::message(fmt::format(fmt::runtime(kBadSyncGlob), text));
}

namespace {

// The agent the configuration pins, present with its digest once this
// returns (downloaded when missing or wrong); none when the configuration
// names none, names it where no agent goes, or the file could not be made.
std::optional<AgentPin> provide_agent(const core::Root& root, const core::Downloader& downloader,
                                      const core::ClientIndex& index, const LauncherConfig& config,
                                      const std::atomic<bool>& cancel) {
    if (!config.authlib_injector) return std::nullopt;
    const GuardRef& agent = *config.authlib_injector;
    // The agent is code the game runs: only in the agents folder, where the
    // launch looks for it and no other file of the launcher or an index
    // lives, and only with a real digest to hold it to. A path elsewhere is
    // a bad configuration: no agent.
    auto rel = core::checked_relative_path(agent.path);
    if (!rel || !rel->text().starts_with(kAgentsFolder) || !core::is_sha256_hex(agent.sha256)) return std::nullopt;
    if (core::is_listed_place(index, *rel)) return std::nullopt;
    // The folders on the way are made without following a link.
    if (!root.make_dirs(*core::parent_of(*rel))) return std::nullopt;
    const auto size = core::SizeRule::at_most(core::kUnsizedDownloadLimit);
    if (!core::regular_file_with_sha256(root, *rel, agent.sha256, size, &cancel)) {
        (void)core::download_one(downloader,
                                 {.url = agent.path,
                                  .sha256 = agent.sha256,
                                  .sha1 = {},
                                  .size = 0,
                                  .sized = false,
                                  .root = &root,
                                  .place = *rel},
                                 cancel);
        if (!core::regular_file_with_sha256(root, *rel, agent.sha256, size, &cancel)) return std::nullopt;
    }
    return AgentPin{.path = rel->text(), .sha256 = agent.sha256};
}

}  // namespace

void ensure_authlib_injector(const AppState& state, const core::Downloader& downloader, const core::ClientIndex& index,
                             const std::atomic<bool>& cancel) {
    const auto config = fetch_launcher_config(config_url(state), kPlainGetLimit);
    // No configuration read: the last one's pin stands.
    if (!config) return;
    auto data = state.data();
    if (!data) return;
    // What a launch may run is what this configuration pins and nothing else.
    if (auto pin = provide_agent(**data, downloader, index, *config, cancel)) remember_agent_pin(**data, *pin);
    else forget_agent_pin(**data);
}

core::ProgressSink emit_progress(const AppState& state, std::string client_id, std::string_view stage) {
    return [&state, client_id = std::move(client_id), stage](const core::Progress& p) {
        const ProgressPayload payload{.client_id = client_id,
                                      .stage = stage,
                                      .done = p.done,
                                      .total = p.total,
                                      .bytes_done = p.bytes_done,
                                      .bytes_total = p.bytes_total,
                                      .current = p.current};
        emit(*state.events, payload);
    };
}

namespace {

// The run from the id check on, up to "ready".
std::expected<SyncOutcome, core::CoreError> checked_run(AppState& state, std::string_view client_id,
                                                        core::CheckDepth depth) {
    if (auto r = validate_client_id(client_id); !r) return std::unexpected(std::move(r.error()));
    if (is_running(state, client_id)) return core::failure(std::string(kGameRunning));
    const CancelFlag cancel = state.cancel_flags.of(client_id);
    cancel->store(false);

    std::unique_lock lock(state.sync_lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        emit_state(state, client_id, states::kQueued);
        lock.lock();
    }
    if (cancel->load()) return core::failure(std::string(kSyncCancelled));
    emit_state(state, client_id, states::kSyncing);
    return locked_run(state, std::string(client_id), depth, *cancel);
}

}  // namespace

std::expected<SyncOutcome, core::CoreError> run_pipeline(AppState& state, std::string_view client_id,
                                                         core::CheckDepth depth) {
    auto outcome = checked_run(state, client_id, depth);
    // A plain sync's failure is the client's state as well; a full check's
    // is its reply alone.
    if (!outcome && depth == core::CheckDepth::Quick)
        emit(*state.events, StatePayload::with_detail(client_id, states::kError, core::error_text(outcome.error())));
    return outcome;
}

}  // namespace orvalis::app
