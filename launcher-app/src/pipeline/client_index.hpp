#pragma once

// A client's signed index: fetched from the download base and checked, kept
// in memory for a minute, or read from the copy installed with the instance.
//
//   fetch_client_index  always downloads (the sync)
//   get_client_index    memory cache younger than 60 s, else a fetch, else the installed copy
//   load_local_manifest the installed copy only (the launch)

#include "errors/errors.hpp"
#include "fsutil/fsutil.hpp"
#include "index/model.hpp"
#include "net/downloader.hpp"
#include "state/app_state.hpp"
#include "state/client_id.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kIndexNotJson = "index не JSON: {}";
inline constexpr std::string_view kIndexSignatureFailed = "ПОДПИСЬ index.json НЕ ПРОШЛА: {}";
inline constexpr std::string_view kIndexNotSchema = "index не по схеме: {}";
inline constexpr std::string_view kIndexOfOtherClient = "index.json другого клиента: {}";
// A signed index whose `generatedAt` is older than the installed or cached one's.
inline constexpr std::string_view kIndexRollback = "index.json старее уже полученного: generatedAt {} раньше {}";
// A signed index dated more than a day after the clock: "generatedAt, now".
inline constexpr std::string_view kIndexFromFuture =
    "index.json из будущего: generatedAt {} позже {} более чем на сутки";
inline constexpr std::string_view kNoManifest = "нет manifest.json — сначала sync_and_verify ({})";

// How long a fetched index is served from memory.
inline constexpr std::chrono::seconds kIndexCacheAge{60};
// The most bytes of a client index that are read, fetched or installed: real
// ones stay below a few MiB.
inline constexpr std::uint64_t kClientIndexLimit = 64ULL * 1024 * 1024;

// The client-id rule of state/client_id.hpp as a core error.
std::expected<void, core::CoreError> validate_client_id(std::string_view id);

// cache/{id}.index.json below the data folder; the id must be valid.
std::expected<core::RelPath, core::CoreError> index_cache_rel(std::string_view id);
// cache/{id}.index.time: the latest `generatedAt` taken for the client, kept
// so that an index without a time does not forget it.
std::expected<core::RelPath, core::CoreError> index_time_rel(std::string_view id);
// Where index_cache_rel lies below `data_dir`, for texts and tests.
std::filesystem::path index_cache_path(const std::filesystem::path& data_dir, std::string_view id);

// Downloads clients/{id}/index.json and answers the index once its
// signature, its time, its schema and its clientId hold; only then do the
// bytes become the cache file. A set cancel flag ends the download soon.
std::expected<core::ClientIndex, core::CoreError> fetch_client_index(
    const AppState& state, std::string_view id, const std::atomic<bool>& cancel = core::never_cancelled());

// The index, shared and immutable: the cache entry younger than a minute,
// else a fresh fetch (which becomes the entry), else the installed copy. A
// failed fetch is never shown; only the installed copy's problem is.
using IndexRef = std::shared_ptr<const core::ClientIndex>;
std::expected<IndexRef, core::CoreError> get_client_index(AppState& state, std::string_view id);

// The installed copy, read without a signature check through the data folder the state holds (a link
// at `instances` or at the manifest is never read through).
std::expected<core::ClientIndex, core::CoreError> load_local_manifest(const AppState& state, std::string_view id);

}  // namespace orvalis::app
