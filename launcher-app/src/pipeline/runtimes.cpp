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
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

namespace orvalis::app {

namespace {

constexpr std::string_view kIndexPath = "runtimes/index.json";
constexpr std::string_view kCacheName = "runtimes.index.json";
// The most bytes of the runtimes index that are read; real ones have a few KiB.
constexpr std::uint64_t kRuntimesIndexLimit = 16ULL * 1024 * 1024;
// A signed index whose `generatedAt` is older than the cached copy's.
constexpr std::string_view kRuntimesRollback = "runtimes/index.json старее уже полученного: generatedAt {} раньше {}";
// A signed index dated more than a day after the clock: "generatedAt, now".
constexpr std::string_view kRuntimesFromFuture =
    "runtimes/index.json из будущего: generatedAt {} позже {} более чем на сутки";
const core::RelPath& cache_name() {
    static const core::RelPath name = core::fixed_path(kCacheName);
    return name;
}

// The `generatedAt` of a correctly signed index, when it carries one.
std::optional<std::string> signed_time(std::string_view bytes, const core::Ed25519PublicKey& key) {
    auto doc = json::parse(bytes);
    if (!doc || !core::verify_signed_json(*doc, key)) return std::nullopt;
    if (auto at = doc->string_at("generatedAt")) return std::string(*at);
    return std::nullopt;
}

// A correctly signed index older than the correctly signed cached copy is a
// replay; one dated more than a day after the clock is refused, and a
// cached copy dated so is not held against a genuine one.
std::optional<core::CoreError> refuse_rollback(std::string_view bytes, const core::Root& cache_dir,
                                               const core::RelPath& cache, const core::Ed25519PublicKey& key,
                                               std::int64_t now) {
    const auto fresh = signed_time(bytes, key);
    if (!fresh) return std::nullopt;
    if (core::made_in_future(*fresh, now))
        return core::CoreError::message(
            fmt::format(fmt::runtime(kRuntimesFromFuture), *fresh, core::utc_time_text(now)));
    auto kept_bytes = core::read_document(cache_dir, cache, kRuntimesIndexLimit);
    if (!kept_bytes) return std::nullopt;
    const auto kept = signed_time(*kept_bytes, key);
    if (!kept || core::made_in_future(*kept, now) || !core::made_before(*fresh, *kept)) return std::nullopt;
    return core::CoreError::message(fmt::format(fmt::runtime(kRuntimesRollback), *fresh, *kept));
}

// Every check that can refuse a downloaded index; the index when none does.
using Check = std::function<std::optional<core::CoreError>(std::string_view bytes)>;

// The fetched bytes, fetched into memory: what is read is that download, not
// whatever the cache holds by then, and a cut body never replaces the cache.
// They take the cache file's place (through a private sibling renamed over
// it) only once `check` refused nothing, and only when it holds other
// bytes, so an unchanged index writes nothing. Bytes this process took
// before skip the checks.
std::expected<std::string, core::CoreError> fetch_document(const Fetcher& fetcher, const core::Root& cache_dir,
                                                           const Check& check, bool& seen, const AppState& state,
                                                           const std::atomic<bool>& cancel) {
    const core::RelPath& kCache = cache_name();
    auto bytes = fetcher.fetch_bytes(kIndexPath, kRuntimesIndexLimit, cancel);
    if (!bytes) return std::unexpected(core::CoreError(std::move(bytes.error())));
    seen = taken_before(state, kIndexPath, *bytes);
    if (!seen) {
        if (auto refused = check(*bytes)) return std::unexpected(std::move(*refused));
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

std::expected<core::RuntimesIndex, core::CoreError> load_runtimes_index(const AppState& state,
                                                                        const std::atomic<bool>& cancel) {
    auto fetcher = Fetcher::create(dl_base(state));
    if (!fetcher) return std::unexpected(std::move(fetcher.error()));
    // The cache folder below the data folder the state holds: no link on the way.
    auto data = state.data();
    if (!data) return std::unexpected(std::move(data.error()));
    static const core::RelPath kCacheDir = core::fixed_path("cache");
    if (auto r = (*data)->make_dirs(kCacheDir); !r) return std::unexpected(std::move(r.error()));
    auto cache_dir = (*data)->sub(kCacheDir);
    if (!cache_dir) return std::unexpected(std::move(cache_dir.error()));
    bool seen = false;
    std::optional<core::RuntimesIndex> index;
    const auto check = [&](std::string_view got) -> std::optional<core::CoreError> {
        auto value = json::parse(got);
        if (!value) return core::CoreError::message(fmt::format("runtimes index не JSON: {}", value.error().text()));
        if (auto v = core::verify_signed_json(*value, state.index_key); !v)
            return core::CoreError::message(fmt::format("ПОДПИСЬ runtimes/index.json НЕ ПРОШЛА: {}", v.error().text()));
        if (auto refused = refuse_rollback(
                got, *cache_dir, cache_name(), state.index_key,
                std::chrono::duration_cast<std::chrono::seconds>(state.wall_now().time_since_epoch()).count()))
            return refused;
        auto parsed = core::parse_runtimes_index(got);
        if (!parsed) return core::CoreError::message(fmt::format("runtimes index: {}", parsed.error().text()));
        index = std::move(*parsed);
        return std::nullopt;
    };
    auto bytes = fetch_document(*fetcher, *cache_dir, check, seen, state, cancel);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The very bytes taken before passed the checks with the same key.
    if (seen) {
        auto parsed = core::parse_runtimes_index(*bytes);
        if (!parsed) return core::failure(fmt::format("runtimes index: {}", parsed.error().text()));
        index = std::move(*parsed);
    } else {
        remember_taken(state, kIndexPath, *bytes);
    }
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
    auto data = state.data();
    if (!data) return std::unexpected(std::move(data.error()));
    auto java = core::ensure_runtime(index.runtimes, runtime_id, out.platform, **data, downloader,
                                     runtime_state_notice(state, std::string(client_id)), cancel);
    if (!java) return std::unexpected(core::runtime_error_text(java.error()));
    out.java = std::move(*java);
    return out;
}

}  // namespace orvalis::app
