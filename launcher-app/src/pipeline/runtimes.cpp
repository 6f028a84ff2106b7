#include "pipeline/runtimes.hpp"

#include "fetcher/fetcher.hpp"
#include "fsutil/document.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "json/reader.hpp"
#include "pipeline/verified_documents.hpp"
#include "signed/freshness.hpp"
#include "signed/signed.hpp"

#include <fmt/format.h>

#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace orvalis::app {

namespace {

constexpr std::string_view kIndexPath = "runtimes/index.json";
constexpr std::string_view kCacheName = "runtimes.index.json";
// The most bytes of the runtimes index that are read; real ones have a few KiB.
constexpr std::uint64_t kRuntimesIndexLimit = 16ULL * 1024 * 1024;
// A signed index whose `generatedAt` is older than the cached copy's.
constexpr std::string_view kRuntimesRollback = "runtimes/index.json старее уже полученного: generatedAt {} раньше {}";

// The `generatedAt` of a correctly signed index, when it carries one.
std::optional<std::string> signed_time(std::string_view bytes, const core::Ed25519PublicKey& key) {
    auto doc = json::parse(bytes);
    if (!doc || !core::verify_signed_json(*doc, key)) return std::nullopt;
    if (auto at = doc->string_at("generatedAt")) return std::string(*at);
    return std::nullopt;
}

// A correctly signed index older than the correctly signed cached copy is a replay.
std::optional<core::CoreError> refuse_rollback(std::string_view bytes, const core::Root& cache_dir,
                                               const core::RelPath& cache, const core::Ed25519PublicKey& key) {
    const auto fresh = signed_time(bytes, key);
    if (!fresh) return std::nullopt;
    auto kept_bytes = core::read_document(cache_dir, cache, kRuntimesIndexLimit);
    if (!kept_bytes) return std::nullopt;
    const auto kept = signed_time(*kept_bytes, key);
    if (!kept || !core::made_before(*fresh, *kept)) return std::nullopt;
    return core::CoreError::message(fmt::format(fmt::runtime(kRuntimesRollback), *fresh, *kept));
}

// The fetched bytes, fetched into memory: what is read is that download, not
// whatever the cache holds by then, and a cut body never replaces the cache.
// They take the cache file's place (through a private sibling renamed over
// it) only when it holds other bytes, so an unchanged index writes nothing.
// Bytes this process took before skip the replay check.
std::expected<std::string, core::CoreError> fetch_document(const Fetcher& fetcher, const core::Root& cache_dir,
                                                           const core::Ed25519PublicKey& key, bool& seen,
                                                           const AppState& state) {
    static const core::RelPath kCache = core::fixed_path(kCacheName);
    auto bytes = fetcher.fetch_bytes(kIndexPath, kRuntimesIndexLimit);
    if (!bytes) return std::unexpected(core::CoreError(std::move(bytes.error())));
    seen = taken_before(state, kIndexPath, *bytes);
    if (!seen) {
        if (auto refused = refuse_rollback(*bytes, cache_dir, kCache, key)) return std::unexpected(std::move(*refused));
    }
    auto kept = core::read_document(cache_dir, kCache, bytes->size());
    if (kept && *kept == *bytes) return std::move(*bytes);
    auto tmp = core::TempSibling::create(cache_dir, kCache);
    if (!tmp) return std::unexpected(core::CoreError(core::at_path(cache_dir.at(kCache), tmp.error())));
    if (auto w = core::write_all(tmp->fd(), *bytes); !w)
        return std::unexpected(core::CoreError(core::at_path(tmp->path(), w.error())));
    if (auto moved = tmp->install(); !moved)
        return std::unexpected(core::CoreError(core::at_path(cache_dir.at(kCache), moved.error())));
    return std::move(*bytes);
}

}  // namespace

std::expected<core::RuntimesIndex, core::CoreError> load_runtimes_index(const AppState& state) {
    auto fetcher = Fetcher::create(dl_base(state));
    if (!fetcher) return std::unexpected(std::move(fetcher.error()));
    // The cache folder below the data folder as a root: no link on the way.
    auto data = core::Root::open_created(state.data_dir);
    if (!data) return std::unexpected(std::move(data.error()));
    static const core::RelPath kCacheDir = core::fixed_path("cache");
    if (auto r = data->make_dirs(kCacheDir); !r) return std::unexpected(std::move(r.error()));
    auto cache_dir = data->sub(kCacheDir);
    if (!cache_dir) return std::unexpected(std::move(cache_dir.error()));
    bool seen = false;
    auto bytes = fetch_document(*fetcher, *cache_dir, state.index_key, seen, state);
    if (!bytes) return std::unexpected(std::move(bytes.error()));

    // The very bytes taken before passed the checks below with the same key.
    if (!seen) {
        auto value = json::parse(*bytes);
        if (!value) return core::failure(fmt::format("runtimes index не JSON: {}", value.error().text()));
        if (auto v = core::verify_signed_json(*value, state.index_key); !v)
            return core::failure(fmt::format("ПОДПИСЬ runtimes/index.json НЕ ПРОШЛА: {}", v.error().text()));
    }
    auto index = core::parse_runtimes_index(*bytes);
    if (!index) return core::failure(fmt::format("runtimes index: {}", index.error().text()));
    if (!seen) remember_taken(state, kIndexPath, *bytes);
    return std::move(*index);
}

core::RuntimeNotice runtime_state_notice(const AppState& state, std::string client_id) {
    return [&state, client_id = std::move(client_id)](std::string_view detail) {
        emit(*state.events, StatePayload::with_detail(client_id, states::kRuntime, detail));
    };
}

std::expected<ClientRuntime, core::CoreError> ensure_client_runtime(
    const AppState& state, const core::Downloader& downloader, const core::RuntimesIndex& index,
    std::string_view runtime_id, std::string_view client_id, const std::atomic<bool>& cancel) {
    ClientRuntime out;
    out.platform = core::runtime_platform(index.runtimes, runtime_id, core::native_platform());
    auto java = core::ensure_runtime(index.runtimes, runtime_id, out.platform, state.data_dir, downloader,
                                     runtime_state_notice(state, std::string(client_id)), cancel);
    if (!java) return std::unexpected(core::runtime_error_text(java.error()));
    out.java = std::move(*java);
    return out;
}

}  // namespace orvalis::app
