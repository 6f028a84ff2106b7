/*
 * Runs the launcher's own update from check to installation. The signed decision, the plan and the
 * lock come first, and a failure there returns without touching the progress record. Once the lock
 * is held, download and installation report each step twice: as an event for an open page and in
 * the progress record for one loaded later.
 */
#include "selfupdate/update_apply.hpp"

#include "fetcher/fetcher.hpp"
#include "selfupdate/apply_progress.hpp"
#include "selfupdate/update_check.hpp"
#include "state/app_state.hpp"
#include "update/download.hpp"
#include "update/install.hpp"
#include "version/version.hpp"

#include <fmt/format.h>

#include <utility>

namespace orvalis::app {
namespace {

using Kind = core::UpdateDecision::Kind;

// A release the running build may install: offered by the decision and not
// below the running version (a validly signed old document is a replay).
bool installable(const core::DecidedUpdate& decided) {
    if (decided.decision.kind == Kind::UpToDate) return false;
    return !core::is_newer_than(decided.latest.version, core::kLauncherVersion);
}

}  // namespace

std::expected<std::string, core::CoreError> apply_launcher_update_body(AppState& state,
                                                                       const core::PlatformId& platform,
                                                                       const ExePath& exe, core::Millis limit) {
    auto text = fetch_latest(latest_url(state), limit);
    if (!text) return std::unexpected(std::move(text.error()));
    // `exe` may still hold an error at this point. It is returned only after the decision, so a
    // refused release is reported ahead of an unknown launcher path.
    auto decided = core::decide_update(*text, state.index_key, local_build(platform, exe));
    if (!decided) return std::unexpected(std::move(decided.error()));
    const auto& latest = decided->latest;
    if (!installable(*decided))
        return core::failure(
            core::UpdateError(core::UpdateError::NotNewer{latest.version, std::string(core::kLauncherVersion)}).text());
    if (!exe) return std::unexpected(exe.error());
    const std::filesystem::path exe_dir = exe->parent_path();
    // A bare file name has no parent path, and the folder is needed for the plan, the lock and the
    // download.
    if (exe_dir.empty()) return core::failure(std::string(kNoLauncherFolder));

    auto plan = core::plan_update(latest, platform, exe_dir);
    if (!plan) return std::unexpected(std::move(plan.error()));
    // Declared outside the lambda below, so the lock is held until the function returns, after the
    // end of the run has been recorded.
    auto lock = core::UpdateLock::acquire(exe_dir);
    if (!lock) return std::unexpected(std::move(lock.error()));

    // This run holds the lock: its steps and its end are the ones a page
    // loaded again is shown.
    apply_started();
    // The lambda gathers every early return into one `result`, so each of these failures is also
    // recorded below. A plain return from the function would leave the record at "downloading" or
    // "installing".
    auto result = [&]() -> std::expected<std::string, core::CoreError> {
        auto fetcher = Fetcher::create(dl_base(state));
        if (!fetcher) return std::unexpected(core::CoreError(std::move(fetcher.error())));
        // The callback captures its own copy of this handle by value and does not reach into
        // `state`.
        const auto events = state.events;
        auto unpacked = core::download_update(latest, platform, exe_dir, *fetcher, [events](core::Progress p) {
            apply_downloading(p.bytes_done, p.bytes_total);
            events->emit(kUpdateEvent, UpdatePayload::downloading(p.bytes_done, p.bytes_total));
        });
        if (!unpacked) return std::unexpected(std::move(unpacked.error()));
        apply_installing();
        events->emit(kUpdateEvent, UpdatePayload::installing());
        // Installation gets the binary's hash from the plan and the held lock, and starts only
        // after the download has returned its unpacked result.
        if (auto installed = core::install_update(*exe, *unpacked, platform, plan->artifact.binary_sha256, *lock);
            !installed)
            return std::unexpected(std::move(installed.error()));
        return fmt::format(fmt::runtime(kUpdateApplied), latest.version);
    }();
    // Both ends are recorded before returning, so a page loaded later reads the same text as the
    // caller's reply.
    if (result) {
        apply_finished(*result);
    } else {
        apply_failed(core::error_text(result.error()));
    }
    return result;
}

}  // namespace orvalis::app
