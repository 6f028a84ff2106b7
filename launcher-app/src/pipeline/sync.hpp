#pragma once

// The sync: one body behind sync_and_verify (normal mode) and
// verify_files_full (full mode, every digest taken afresh). One run at a time
// in the whole program, behind the state's sync lock:
//
//   id check → running game → cancel flag cleared → lock ("queued" while waiting)
//   → "syncing" → minimum version → signed index → enabled features
//   → runtimes index → Java runtime → agent → plan (libraries, client jar,
//   guard, asset index, assets, instance files) → clearings → one 16-worker
//   download batch with progress → removals → hashes.json → manifest.json
//   → "ready". Every state of the run is sent here: a plain sync that fails,
//   at any step, sends "error" with the failure's text (the text its command
//   answers); a full check's failure is its reply alone.
//
// Nothing is deleted and nothing kept is written before every download of
// the batch has succeeded, except the entries that stand where a download
// needs its place (a file or link where a folder must be, a folder where a
// file must be), which the batch could not succeed without.

#include "errors/errors.hpp"
#include "feature_rules/features.hpp"
#include "index/model.hpp"
#include "net/downloader.hpp"
#include "platform_id/platform_id.hpp"
#include "runtime/platform.hpp"
#include "state/app_state.hpp"
#include "verify/instance_files.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kGameRunning = "игра этого клиента запущена — синхронизация после выхода";
inline constexpr std::string_view kSyncCancelled = "отменено";
// A batch the data folder's disk cannot hold: the bytes needed, the bytes free.
inline constexpr std::string_view kBadSyncGlob = "некорректный glob в syncRules: {}";

// Workers of the bulk download batch.
inline constexpr std::size_t kSyncWorkers = 16;

struct SyncOutcome {
    core::ClientIndex index;
    std::uint64_t checked = 0;   // items examined
    std::uint64_t repaired = 0;  // downloads of the bulk batch plus clearings and removals
};

// The libraries the platform's rules admit, plus 2 (the client jar and the guard).
std::uint64_t count_libraries(const core::Platform& platform, std::span<const core::Library> libraries);

// The paths of the entries without a feature or with an enabled one, each
// once, in their canonical form (the form the scan keys files by).
std::set<std::string> expected_files(std::span<const core::FileEntry> files, const core::EnabledSet& enabled);

// Paths of the scan that the expected set does not hold (exact bytes).
std::uint64_t count_extra_files(const core::LocalFiles& local, const std::set<std::string>& expected);

// "некорректный glob в syncRules: {}" around the matcher's text.
core::CoreError sync_rule_glob_error(std::string_view text);

// The rule identity for an (os, arch) pair: rules look only at those two.
// The answer refers to `platform`'s texts.
core::PlatformId rules_platform(const core::Platform& platform);

// Refuses, naming the place, an instance or game folder that is reached only
// through a link (`instances` or `instances/<id>/main` a link, a file there);
// none there yet is fine.
std::expected<void, core::CoreError> existing_game_place(const AppState& state, std::string_view client_id);

// Places the agent that the remote configuration names (its own fetch of the
// configuration), when the file there does not already have its digest. It
// never fails and sends nothing: a configuration that cannot be had, a path
// that is not a plain relative path below `agents/`, a path the index lists
// for another file (the guard), a digest that is not 64 hexadecimal
// characters, or a failed download just end the step.
void ensure_authlib_injector(const AppState& state, const core::Downloader& downloader, const core::ClientIndex& index,
                             const std::atomic<bool>& cancel = core::never_cancelled());

// The bulk batch's progress sink: one launcher://progress per report, with
// the client id and the stage ("download" or "repair").
core::ProgressSink emit_progress(const AppState& state, std::string client_id, std::string_view stage);

// One run, checking what is in place as deep as `depth` says (Quick: the
// plain sync, which sends "error" when it fails).
std::expected<SyncOutcome, core::CoreError> run_pipeline(AppState& state, std::string_view client_id,
                                                         core::CheckDepth depth);

}  // namespace orvalis::app
