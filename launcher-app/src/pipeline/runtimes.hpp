#pragma once

// The sync's runtime steps: the signed runtimes index, fetched afresh at
// every run, and the client's Java runtime installed from it.

#include "errors/errors.hpp"
#include "net/downloader.hpp"
#include "runtime/model.hpp"
#include "runtime/platform.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::app {

// Downloads runtimes/index.json from the download base into a uniquely named
// sibling of <data>/cache/runtimes.index.json, checks the signature with the
// state's key, its time and its form, all from the bytes downloaded, and
// only then renames it over that file. Failures: the fetcher's NetError, the
// folder or file as OsError, and the messages "runtimes index не JSON: {}",
// "ПОДПИСЬ runtimes/index.json НЕ ПРОШЛА: {}", "runtimes index: {}". A set
// cancel flag ends the download soon.
std::expected<core::RuntimesIndex, core::CoreError> load_runtimes_index(
    const AppState& state, const std::atomic<bool>& cancel = core::never_cancelled());

// Sends the client's "runtime" state {"clientId","detail","state"} for each
// notice; a failure to send is ignored.
core::RuntimeNotice runtime_state_notice(const AppState& state, std::string client_id);

struct ClientRuntime {
    core::Platform platform;  // what runtime_platform chose: also the library rules' platform
    std::filesystem::path java;
};

// runtime_platform from the native platform, then ensure_runtime with the
// client's "runtime" state and cancel flag; a failure reads as
// runtime_error_text gives it.
std::expected<ClientRuntime, core::CoreError> ensure_client_runtime(
    const AppState& state, const core::Downloader& downloader, const core::RuntimesIndex& index,
    std::string_view runtime_id, std::string_view client_id, const std::atomic<bool>& cancel);

}  // namespace orvalis::app
