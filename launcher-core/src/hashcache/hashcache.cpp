#include "hashcache/hashcache.hpp"

#include "crypto/hash.hpp"
#include "fsutil/document.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "json/reader.hpp"
#include "json/stream_writer.hpp"

#include <sys/stat.h>
#include <cerrno>

namespace orvalis::core {

namespace {

using json::Field;
using json::Reader;
using json::RecordSpec;
using json::Status;

constexpr Field kCacheFields[] = {{"entries", true}};
constexpr RecordSpec kCacheSpec{"HashCache", kCacheFields};
constexpr Field kEntryFields[] = {{"size", true}, {"mtime_millis", true}, {"sha256", true}};
constexpr RecordSpec kEntrySpec{"CacheEntry", kEntryFields};

Status read_entry(Reader& r, CacheEntry& out) {
    return r.record(kEntrySpec, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return json::into(r.u64(), out.size);
            case 1: return json::into(r.u64(), out.mtime_millis);
            default: return json::into(r.string(), out.sha256);
        }
    });
}

std::expected<HashCache, json::Error> parse_hash_cache(std::string_view text) {
    Reader r(text);
    HashCache cache;
    auto st = r.record(kCacheSpec, [&](std::size_t) -> Status {
        return r.map([&](std::string key) -> Status {
            CacheEntry entry;
            if (auto s = read_entry(r, entry); !s) return s;
            cache.entries.insert_or_assign(std::move(key), std::move(entry));
            return {};
        });
    });
    if (st) st = r.end();
    if (!st) return std::unexpected(std::move(st.error()));
    return cache;
}

std::expected<std::string, OsError> hash_and_store(HashCache& cache, std::string_view key,
                                                   const std::filesystem::path& path, const FileMeta& meta) {
    auto digest = sha256_file(path);
    if (!digest) return digest;
    // The metadata is the one taken before reading: a file that changes while
    // it is hashed is hashed again next time.
    CacheEntry entry{meta.size, meta.mtime_millis, *digest};
    if (auto it = cache.entries.find(key); it != cache.entries.end()) {
        it->second = std::move(entry);
    } else {
        cache.entries.emplace(std::string(key), std::move(entry));
    }
    return digest;
}

}  // namespace

std::uint64_t mtime_millis(std::int64_t seconds, long nanoseconds) {
    if (seconds < 0) return 0;
    return static_cast<std::uint64_t>(seconds) * 1000u + static_cast<std::uint64_t>(nanoseconds) / 1'000'000u;
}

FileMeta meta_from_stat(const struct ::stat& st) {
    return {S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size),
            mtime_millis(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

std::expected<FileMeta, OsError> file_meta(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(OsError::from_errno(errno));
    return meta_from_stat(st);
}

// The most bytes of `hashes.json` that are read: an entry per file of the
// largest clients is a few MiB.
constexpr std::uint64_t kHashCacheLimit = 64ULL * 1024 * 1024;

namespace {

HashCache parsed_or_empty(const std::expected<std::string, OsError>& text) {
    if (!text) return {};
    auto cache = parse_hash_cache(*text);
    if (!cache) return {};
    return std::move(*cache);
}

}  // namespace

HashCache load_hash_cache(const std::filesystem::path& path) {
    return parsed_or_empty(read_document(path, kHashCacheLimit));
}

HashCache load_hash_cache(const Root& root, const RelPath& rel) {
    return parsed_or_empty(read_document(root, rel, kHashCacheLimit));
}

std::string hash_cache_json(const HashCache& cache) {
    // About 120 bytes per entry: the key, three members, 64 hex digits.
    json::StreamWriter w(json::StreamWriter::Layout::kCompact, 32 + cache.entries.size() * 128);
    w.begin_object().key("entries").begin_object();
    for (const auto& [key, entry] : cache.entries) {
        w.key(key)
            .begin_object()
            .member("size", entry.size)
            .member("mtime_millis", entry.mtime_millis)
            .member("sha256", entry.sha256)
            .end_object();
    }
    w.end_object().end_object();
    return std::move(w).take();
}

std::expected<void, OsError> save_hash_cache(const HashCache& cache, const std::filesystem::path& path) {
    if (auto made = create_dirs(path.parent_path()); !made) return made;
    return write_atomic(path, hash_cache_json(cache));
}

std::expected<void, OsError> save_hash_cache(const HashCache& cache, const Root& root, const RelPath& rel) {
    if (const auto folder = parent_of(rel)) {
        if (auto made = root.make_dirs(*folder); !made) return made;
    }
    return root.write_atomic(rel, hash_cache_json(cache));
}

std::expected<std::string, OsError> cached_sha256(HashCache& cache, std::string_view key,
                                                  const std::filesystem::path& path) {
    auto meta = file_meta(path);
    if (!meta) return std::unexpected(std::move(meta.error()));
    return cached_sha256(cache, key, path, *meta);
}

const std::string* cached_digest(const HashCache& cache, std::string_view key, const FileMeta& meta) {
    auto it = cache.entries.find(key);
    if (it == cache.entries.end()) return nullptr;
    const CacheEntry& e = it->second;
    return e.size == meta.size && e.mtime_millis == meta.mtime_millis ? &e.sha256 : nullptr;
}

std::expected<std::string, OsError> cached_sha256(HashCache& cache, std::string_view key,
                                                  const std::filesystem::path& path, const FileMeta& meta) {
    if (const std::string* hit = cached_digest(cache, key, meta)) return *hit;
    return hash_and_store(cache, key, path, meta);
}

std::expected<std::string, OsError> rehash_file(HashCache& cache, std::string_view key,
                                                const std::filesystem::path& path) {
    auto meta = file_meta(path);
    if (!meta) return std::unexpected(std::move(meta.error()));
    return hash_and_store(cache, key, path, *meta);
}

std::expected<std::string, OsError> rehash_file(HashCache& cache, std::string_view key,
                                                const std::filesystem::path& path, const FileMeta& meta) {
    return hash_and_store(cache, key, path, meta);
}

}  // namespace orvalis::core
