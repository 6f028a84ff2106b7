#include "pipeline/client_index.hpp"

#include "fetcher/fetcher.hpp"
#include "fsutil/document.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
#include "index/reader.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "signed/freshness.hpp"
#include "signed/signed.hpp"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <utility>

namespace orvalis::app {

namespace {

// The installed manifest of the client `id` (checked), read through its
// instance: a link at `instances` or at the manifest is never read through.
std::expected<std::string, core::OsError> local_manifest_bytes(const core::Root& data, std::string_view id) {
    auto instance = core::open_instance(data, id, core::FolderOpen::Existing);
    if (!instance) return std::unexpected(std::move(instance.error()));
    return core::read_document(*instance, core::manifest_in_instance(), kClientIndexLimit);
}

// A refusal of downloaded bytes that must leave the cache as it was.
using Refusal = std::function<std::optional<core::CoreError>(std::string_view bytes)>;

// Whether a regular file itself stands at `rel` below `root` with exactly `bytes`.
bool holds(const core::Root& root, const core::RelPath& rel, std::string_view bytes) {
    // A longer file is refused by the bound before anything is read.
    auto text = core::read_document(root, rel, bytes.size());
    return text && *text == bytes;
}

// A downloaded index, and whether this process took these very bytes before.
struct Fetched {
    std::string bytes;
    bool taken_before = false;
};

// The body is fetched into memory, so a cut body never replaces the cache
// and overlapping fetches never share a file; unless `refuse` answers an
// error for it, it takes the cache file's place through a private sibling
// renamed over it, and only when the cache holds other bytes: an unchanged
// index writes nothing. Bytes this process took before are not offered to
// `refuse` again. A set cancel flag ends the fetch soon.
std::expected<Fetched, core::CoreError> download_index(const AppState& state, std::string_view id,
                                                       const Refusal& refuse, const std::atomic<bool>& cancel) {
    auto fetcher = Fetcher::create(dl_base(state));
    if (!fetcher) return std::unexpected(core::CoreError(std::move(fetcher.error())));
    // The cache below the data folder the state holds: no link on the way.
    auto data = state.data();
    if (!data) return std::unexpected(std::move(data.error()));
    auto cache = index_cache_rel(id);
    if (!cache) return std::unexpected(cache.error());
    const auto folder = core::parent_of(*cache);
    if (folder) {
        if (auto made = (*data)->make_dirs(*folder); !made)
            return std::unexpected(core::CoreError(core::at_path((*data)->at(*folder), made.error())));
    }
    const std::string rel = fmt::format("clients/{}/index.json", id);
    auto bytes = fetcher->fetch_bytes(rel, kClientIndexLimit, cancel);
    if (!bytes) return std::unexpected(core::CoreError(std::move(bytes.error())));
    const bool seen = state.taken_documents.taken_before(rel, *bytes);
    Fetched out{std::move(*bytes), seen};
    if (!out.taken_before) {
        if (auto refused = refuse(out.bytes)) return std::unexpected(std::move(*refused));
    }
    if (!holds(**data, *cache, out.bytes)) {
        auto tmp = core::TempSibling::create(**data, *cache);
        if (!tmp) return std::unexpected(core::CoreError(core::at_path((*data)->at(*cache), tmp.error())));
        if (auto w = core::write_all(tmp->fd(), out.bytes); !w)
            return std::unexpected(core::CoreError(core::at_path(tmp->path(), w.error())));
        if (auto moved = tmp->install(); !moved)
            return std::unexpected(core::CoreError(core::at_path((*data)->at(*cache), moved.error())));
    }
    return out;
}

// The `generatedAt` text of a signed document's top level, when it has one.
std::optional<std::string> generated_at(const json::Value& document) {
    if (auto at = document.string_at("generatedAt")) return std::string(*at);
    return std::nullopt;
}

// The most bytes of the kept time that are read: one date-time.
constexpr std::uint64_t kIndexTimeLimit = 256;

std::int64_t now_seconds(const AppState& state) {
    return std::chrono::duration_cast<std::chrono::seconds>(state.clocks.wall_now().time_since_epoch()).count();
}

// The latest `generatedAt` this launcher has taken for the client: the
// installed manifest's, the cached copy's when its signature holds (an
// unchecked copy could otherwise hold a future time that refuses every
// genuine index after it), and the time kept beside the cache, which an
// index without a time does not reset. A time more than a day ahead of the
// clock is none of these: it would refuse every genuine index after it.
std::optional<std::string> latest_taken(const AppState& state, std::string_view id) {
    std::optional<std::string> latest;
    const auto now = now_seconds(state);
    const auto consider = [&latest, now](std::optional<std::string> at) {
        if (at && core::rfc3339_time(*at) && !core::made_in_future(*at, now) &&
            (!latest || core::made_before(*latest, *at)))
            latest = std::move(at);
    };
    auto data = state.data();
    if (!data) return latest;
    if (auto rel = index_time_rel(id))
        if (auto kept = core::read_document(**data, *rel, kIndexTimeLimit)) consider(std::string(*kept));
    if (auto bytes = local_manifest_bytes(**data, id))
        if (auto doc = json::parse(*bytes)) consider(generated_at(*doc));
    if (auto rel = index_cache_rel(id))
        if (auto bytes = core::read_document(**data, *rel, kClientIndexLimit))
            if (auto doc = json::parse(*bytes); doc && core::verify_signed_json(*doc, state.index_key))
                consider(generated_at(*doc));
    return latest;
}

// A correctly signed index older than the one already taken is a replay;
// one dated more than a day after the clock is refused too, or it would
// refuse every genuine index after it.
std::optional<core::CoreError> refuse_rollback(const AppState& state, std::string_view id,
                                               const json::Value& document) {
    const auto fresh = generated_at(document);
    if (!fresh) return std::nullopt;
    if (const auto now = now_seconds(state); core::made_in_future(*fresh, now))
        return core::CoreError::message(fmt::format(fmt::runtime(kIndexFromFuture), *fresh, core::utc_time_text(now)));
    const auto taken = latest_taken(state, id);
    if (!taken || !core::made_before(*fresh, *taken)) return std::nullopt;
    return core::CoreError::message(fmt::format(fmt::runtime(kIndexRollback), *fresh, *taken));
}

// Every check that can refuse a downloaded index, in the order its texts
// are given: JSON, signature, replay, schema, client. The record is read
// here, so the bytes become the cache only once nothing refused them.
std::optional<core::CoreError> check_index(const AppState& state, std::string_view id, std::string_view bytes,
                                           std::optional<core::ClientIndex>& out) {
    {
        auto document = json::parse(bytes);
        if (!document)
            return core::CoreError::message(fmt::format(fmt::runtime(kIndexNotJson), document.error().text()));
        if (auto verified = core::verify_signed_json(*document, state.index_key); !verified)
            return core::CoreError::message(fmt::format(fmt::runtime(kIndexSignatureFailed), verified.error().text()));
        if (auto refused = refuse_rollback(state, id, *document)) return refused;
    }
    // The record is read from the bytes in one pass of its own; the tree is gone.
    auto index = core::read_client_index(bytes);
    if (!index) return core::CoreError::message(fmt::format(fmt::runtime(kIndexNotSchema), index.error().text()));
    // A correctly signed index of another client must not stand in for this one.
    if (index->client_id != id)
        return core::CoreError::message(
            fmt::format(fmt::runtime(kIndexOfOtherClient), json::debug_quoted(index->client_id)));
    out = std::move(*index);
    return std::nullopt;
}

// Keeps a taken index's time beside the cache when it is later than the one
// kept. A failure to write it loses nothing the next timed index will not
// bring back; the manifest and the cache still hold their own times.
void keep_time(const AppState& state, std::string_view id, const std::string& at) {
    if (!core::rfc3339_time(at)) return;
    auto data = state.data();
    auto rel = index_time_rel(id);
    if (!data || !rel) return;
    if (auto kept = core::read_document(**data, *rel, kIndexTimeLimit); kept && !core::made_before(*kept, at)) return;
    (void)(*data)->write_atomic(*rel, at);
}

}  // namespace

std::expected<void, core::CoreError> validate_client_id(std::string_view id) {
    if (is_valid_client_id(id)) return {};
    return core::failure(invalid_client_id_text(id));
}

std::expected<core::RelPath, core::CoreError> index_cache_rel(std::string_view id) {
    return core::checked_relative_path(fmt::format("cache/{}.index.json", id));
}

std::expected<core::RelPath, core::CoreError> index_time_rel(std::string_view id) {
    return core::checked_relative_path(fmt::format("cache/{}.index.time", id));
}

std::filesystem::path index_cache_path(const std::filesystem::path& data_dir, std::string_view id) {
    return data_dir / "cache" / (std::string(id) + ".index.json");
}

std::expected<core::ClientIndex, core::CoreError> fetch_client_index(const AppState& state, std::string_view id,
                                                                     const std::atomic<bool>& cancel) {
    if (auto valid = validate_client_id(id); !valid) return std::unexpected(std::move(valid.error()));
    std::optional<core::ClientIndex> index;
    auto got = download_index(
        state, id, [&](std::string_view bytes) { return check_index(state, id, bytes, index); }, cancel);
    if (!got) return std::unexpected(std::move(got.error()));
    // The very bytes taken before passed every check with the same key;
    // only the record is read again.
    if (got->taken_before) {
        // The model keeps the bytes themselves: its listed files view them.
        auto again = core::read_client_index(std::move(got->bytes));
        if (!again) return core::failure(fmt::format(fmt::runtime(kIndexNotSchema), again.error().text()));
        if (again->client_id != id)
            return core::failure(fmt::format(fmt::runtime(kIndexOfOtherClient), json::debug_quoted(again->client_id)));
        index = std::move(*again);
    } else {
        // The model's document holds the same bytes: they are kept once.
        const std::string name = fmt::format("clients/{}/index.json", id);
        if (const auto& kept = index->document.shared()) state.taken_documents.remember(name, kept);
        else state.taken_documents.remember(name, got->bytes);
    }
    keep_time(state, id, index->generated_at);
    return std::move(*index);
}

std::expected<IndexRef, core::CoreError> get_client_index(AppState& state, std::string_view id) {
    if (auto hit = state.index_cache.fresh(id, state.clocks.monotonic_now(), kIndexCacheAge)) return hit;
    auto fetched = fetch_client_index(state, id);
    if (!fetched) {
        auto local = load_local_manifest(state, id);
        if (!local) return std::unexpected(std::move(local.error()));
        return std::make_shared<const core::ClientIndex>(std::move(*local));
    }
    auto index = std::make_shared<const core::ClientIndex>(std::move(*fetched));
    state.index_cache.put(id, IndexCacheEntry{state.clocks.monotonic_now(), index});
    return index;
}

std::expected<core::ClientIndex, core::CoreError> load_local_manifest(const AppState& state, std::string_view id) {
    if (auto valid = validate_client_id(id); !valid) return std::unexpected(std::move(valid.error()));
    const auto path = core::instance_manifest_path(state.data_dir, id);
    auto data = state.data();
    auto bytes = data ? local_manifest_bytes(**data, id) : std::unexpected(core::OsError::from_errno(ENOENT));
    if (!bytes) return core::failure(fmt::format(fmt::runtime(kNoManifest), path.string()));
    auto index = core::read_client_index(std::move(*bytes));
    if (!index) return std::unexpected(std::move(index.error()));
    return std::move(*index);
}

}  // namespace orvalis::app
