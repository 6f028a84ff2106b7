/*
 * Tests for the web runtime at start-up and, when it is missing, goes through the install steps,
 * each entered only on a Yes. A failed step does not end the walk: its text becomes the reason
 * shown in a later prompt, and success is judged by the presence test rather than by an
 * installer's exit code. Downloads and installs run on a worker thread while the calling thread
 * holds the progress window. The two threads share one InstallProgress per operation, through
 * which a cancel reaches the worker and the end of the work reaches the window.
 */
#include "windows_setup/ensure.hpp"

#include "crypto/digest.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "platform_id/platform_id.hpp"
#include "text/utf8.hpp"
#include "windows_setup/installer.hpp"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <thread>

namespace orvalis::app {
namespace {

using Outcome = std::expected<void, core::CoreError>;

// `cache/webview2`, made when missing; a link at it or on the way to it is
// refused with its place named.
std::expected<core::Root, core::CoreError> cache_folder(const AppState& state) {
    static const core::RelPath kFolder = core::fixed_path("cache/webview2");
    auto data = state.data();
    if (!data) return std::unexpected(std::move(data.error()));
    auto folder = core::layout_folder(**data, kFolder, core::FolderOpen::Create);
    // The text names the place itself; the system's words follow it.
    if (!folder) {
        // A code of 0 means there is no system error to put into words, so the error's own text is
        // used.
        const int code = folder.error().code();
        return core::failure(fmt::format(fmt::runtime(kCacheFolderFormat),
                                         code != 0 ? core::os_error_text(code) : folder.error().text()));
    }
    return std::move(*folder);
}

std::string skipped(std::string_view mode) { return fmt::format(fmt::runtime(kSkippedFormat), mode); }

// Writes the bootstrapper anew on each call, with mode 0700 because it is started directly as a
// program. A failed write returns before any progress window opens.
Outcome run_bootstrapper(const AppState& state, Webview2Environment& env) {
    auto folder = cache_folder(state);
    if (!folder) return std::unexpected(std::move(folder.error()));
    static const core::RelPath kBootstrapper = core::fixed_path(kBootstrapperName);
    const fs::path path = folder->at(kBootstrapper);
    // Carried in the program itself, so it runs without a digest of its own.
    if (auto written = folder->write_atomic(kBootstrapper, env.bootstrapper(), 0700); !written)
        return core::failure(fmt::format(fmt::runtime(kBootstrapperWriteFormat), written.error().text()));
    return install_with_progress(env, path, kBootstrapperContent);
}

// The installer's file name, which must be a plain name inside the cache
// folder; refused in the words of the checked-path rule.
std::expected<std::string, core::CoreError> plain_installer_name(std::string_view url) {
    std::string name = installer_file_name(url);
    if (auto checked = core::checked_relative_path(name); !checked) return std::unexpected(checked.error());
    // "." would stand for the cache folder itself, not for a file in it.
    if (name == ".") return core::failure(fmt::format(fmt::runtime(kUnsafeNameFormat), name));
    return name;
}

// Runs `work` on a second thread while the calling thread shows the window. `work` must set
// `progress->finished` before it returns, on failure too, because the window waits for that flag.
template <class Result>
Result with_worker(Webview2Environment& env, std::string_view instruction, std::string_view content,
                   const std::shared_ptr<InstallProgress>& progress, std::function<Result()> work) {
    std::optional<Result> result;
    {
        // The inner scope matters: the jthread joins at its closing brace, so `result` is filled
        // before it is read below, even if the window closes first.
        std::jthread worker([&] { result.emplace(work()); });
        env.show_progress_dialog(instruction, content, progress);
    }
    return std::move(*result);
}

// The name and the form of the digest are checked before the download window opens, so a bad
// release entry costs no transfer.
Outcome run_offline_installer(const AppState& state, Webview2Environment& env, const Webview2Artifact& artifact) {
    auto folder = cache_folder(state);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto name = plain_installer_name(artifact.url);
    if (!name) return std::unexpected(std::move(name.error()));
    // Only a digest from the signed document lets the installer run.
    if (!core::is_sha256_hex(artifact.sha256)) return core::failure(std::string(kDigestMismatch));
    auto dest = core::checked_relative_path(*name);
    if (!dest) return std::unexpected(dest.error());
    const std::string url = dl_base(state) + "/" + artifact.url;

    auto progress = std::make_shared<InstallProgress>();
    // A starting value for the window; a readable Content-Length in the response replaces it.
    progress->total = artifact.size;
    auto downloaded = with_worker<std::expected<fs::path, core::CoreError>>(
        env, kDownloadInstruction, kDownloadContent, progress,
        [&] { return download_webview2_installer(url, *folder, *dest, artifact.sha256, artifact.size, progress); });
    // Tested before the result, so a cancel pressed just as the download completes still keeps the
    // installer from running.
    if (progress->cancel_requested.load()) return core::failure(std::string(kDownloadCancelled));
    if (!downloaded) return std::unexpected(std::move(downloaded.error()));
    return install_with_progress(env, *downloaded, kOfflineInstallContent);
}

// A step can succeed and still leave the runtime absent; the next prompt needs a reason then as
// well.
std::string reason_of(const Outcome& outcome) {
    return outcome ? std::string(kRuntimeDidNotAppear) : core::error_text(outcome.error());
}

}  // namespace

// The match is exact and case-sensitive: "offline" skips the bootstrapper, while "Offline" is a
// forced mode. The text is kept because the skip message quotes it.
SetupMode read_setup_mode(const platform::EnvLookup& env) {
    auto value = env(kSetupModeVariable);
    if (!value || value->empty() || !core::is_valid_utf8(*value)) return {};
    if (*value == "offline") return {SetupMode::Kind::Offline, *value};
    if (*value == "fail") return {SetupMode::Kind::Fail, *value};
    return {SetupMode::Kind::Forced, *value};
}

std::expected<void, core::CoreError> install_with_progress(Webview2Environment& env, const fs::path& installer,
                                                           std::string_view content) {
    // A fresh object for each install, so byte counts and flags of an earlier download do not
    // carry over.
    auto progress = std::make_shared<InstallProgress>();
    auto result = with_worker<Outcome>(env, kInstallInstruction, content, progress,
                                       [&] { return run_webview2_installer(installer, progress); });
    // A cancel wins even over an installer that has just succeeded; ensure_webview2 still tests
    // for the runtime afterwards.
    if (progress->cancel_requested.load()) return core::failure(std::string(kInstallCancelled));
    return result;
}

// Normal mode returns at once when the runtime is present. A forced mode prompts even then and
// runs the bootstrapper; offline goes from the first prompt to the offline installer; fail runs
// neither installer and always ends in false.
bool ensure_webview2(const AppState& state, Webview2Environment& env, const platform::EnvLookup& vars) {
    const SetupMode mode = read_setup_mode(vars);
    using Kind = SetupMode::Kind;
    const bool skips_bootstrapper = mode.kind == Kind::Offline || mode.kind == Kind::Fail;

    if (mode.kind == Kind::Normal && env.runtime_present()) return true;
    if (!env.ask_yes_no(kPromptMissing, PromptIcon::Information)) return false;

    // With "offline" the reason becomes the skip text holding "offline", and the next prompt shows
    // it in place of a bootstrapper error.
    const Outcome first =
        skips_bootstrapper ? Outcome(core::failure(skipped(mode.text))) : run_bootstrapper(state, env);
    // The outcome is not consulted here: a runtime that is now present counts even when the
    // bootstrapper reported an error.
    if (!skips_bootstrapper && env.runtime_present()) return true;
    std::string reason = reason_of(first);

    // Without a release entry this step is passed over, and the last prompt shows the
    // bootstrapper's reason.
    if (auto artifact = fetch_webview2_artifact(state, core::current_platform().platform_key)) {
        const std::string prompt = fmt::format(fmt::runtime(kPromptOfflineFormat), reason, whole_mib(artifact->size));
        if (!env.ask_yes_no(prompt, PromptIcon::Warning)) return false;
        const Outcome second = mode.kind == Kind::Fail ? Outcome(core::failure(skipped("fail")))
                                                       : run_offline_installer(state, env, *artifact);
        reason = reason_of(second);
    }

    if (mode.kind != Kind::Fail && env.runtime_present()) return true;
    if (env.ask_yes_no(fmt::format(fmt::runtime(kPromptFailedFormat), reason), PromptIcon::Error))
        env.open_url(kDownloadPage);
    // Start-up stops even after the page was opened; the prompt asks the user to start the program
    // again after installing.
    return false;
}

}  // namespace orvalis::app
