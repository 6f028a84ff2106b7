#include "pipeline/client_index.hpp"

#include "fetcher/fetcher.hpp"
#include "fsutil/fsutil.hpp"
#include "index/reader.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "signed/signed.hpp"

#include <fmt/format.h>

#include <utility>

namespace orvalis::app {

namespace {

core::CoreError message(std::string_view pattern, std::string_view detail) {
    return core::CoreError::message(fmt::format(fmt::runtime(pattern), detail));
}

// The download lands in a private sibling, so overlapping fetches never
// share a file and a cut body never replaces the cache; the complete body
// is renamed over the cache file and its bytes are what gets checked.
std::expected<std::string, core::CoreError> download_index(const AppState& state, std::string_view id) {
    auto fetcher = Fetcher::create(dl_base(state));
    if (!fetcher) return std::unexpected(core::CoreError(std::move(fetcher.error())));
    const auto cache = index_cache_path(state.data_dir, id);
    if (auto made = core::create_dirs(cache.parent_path()); !made) return std::unexpected(core::CoreError(made.error()));
    const auto tmp = core::unique_temp_path(cache);
    const std::string rel = fmt::format("clients/{}/index.json", id);
    // What is left of a failed fetch is ours alone; a failure to remove it
    // changes nothing the caller can act on.
    const auto drop = [&tmp] { (void)core::remove_entry(tmp); };
    if (auto got = fetcher->fetch_to_file(rel, tmp); !got) {
        drop();
        return std::unexpected(core::CoreError(std::move(got.error())));
    }
    auto bytes = core::read_file(tmp);
    if (!bytes) {
        drop();
        return std::unexpected(core::CoreError(bytes.error()));
    }
    if (auto moved = core::rename_over(tmp, cache); !moved) {
        drop();
        return std::unexpected(core::CoreError(std::move(moved.error())));
    }
    return std::move(*bytes);
}

IndexRef cached(AppState& state, std::string_view id) {
    const auto now = state.monotonic_now();
    std::scoped_lock lock(state.index_cache.mutex);
    auto it = state.index_cache.entries.find(id);
    if (it == state.index_cache.entries.end() || now - it->second.fetched_at >= kIndexCacheAge) return nullptr;
    return it->second.index;
}

}  // namespace

std::expected<void, core::CoreError> validate_client_id(std::string_view id) {
    if (is_valid_client_id(id)) return {};
    return std::unexpected(core::CoreError::message(invalid_client_id_text(id)));
}

std::filesystem::path index_cache_path(const std::filesystem::path& data_dir, std::string_view id) {
    return data_dir / "cache" / (std::string(id) + ".index.json");
}

std::filesystem::path manifest_path(const std::filesystem::path& data_dir, std::string_view id) {
    return data_dir / "instances" / std::string(id) / "manifest.json";
}

std::expected<core::ClientIndex, core::CoreError> fetch_client_index(const AppState& state, std::string_view id) {
    if (auto valid = validate_client_id(id); !valid) return std::unexpected(std::move(valid.error()));
    auto bytes = download_index(state, id);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto document = json::parse(*bytes);
    if (!document) return std::unexpected(message(kIndexNotJson, document.error().text()));
    if (auto verified = core::verify_signed_json(*document, state.index_key); !verified)
        return std::unexpected(message(kIndexSignatureFailed, verified.error().text()));
    auto index = core::read_client_index(*bytes);
    if (!index) return std::unexpected(message(kIndexNotSchema, index.error().text()));
    // A correctly signed index of another client must not stand in for this one.
    if (index->client_id != id) return std::unexpected(message(kIndexOfOtherClient, json::debug_quoted(index->client_id)));
    return std::move(*index);
}

std::expected<IndexRef, std::string> get_client_index(AppState& state, std::string_view id) {
    if (auto hit = cached(state, id)) return hit;
    auto fetched = fetch_client_index(state, id);
    if (!fetched) {
        auto local = load_local_manifest(state.data_dir, id);
        if (!local) return std::unexpected(std::move(local.error()));
        return std::make_shared<const core::ClientIndex>(std::move(*local));
    }
    auto index = std::make_shared<const core::ClientIndex>(std::move(*fetched));
    const auto fetched_at = state.monotonic_now();
    {
        std::scoped_lock lock(state.index_cache.mutex);
        state.index_cache.entries.insert_or_assign(std::string(id), IndexCacheEntry{fetched_at, index});
    }
    return index;
}

std::expected<core::ClientIndex, std::string> load_local_manifest(const std::filesystem::path& data_dir,
                                                                  std::string_view id) {
    if (auto valid = validate_client_id(id); !valid) return std::unexpected(core::error_text(valid.error()));
    const auto path = manifest_path(data_dir, id);
    auto bytes = core::read_file(path);
    if (!bytes) return std::unexpected(fmt::format(fmt::runtime(kNoManifest), path.string()));
    auto index = core::read_client_index(*bytes);
    if (!index) return std::unexpected(index.error().text());
    return std::move(*index);
}

}  // namespace orvalis::app
