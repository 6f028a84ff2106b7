#pragma once

// The digest cache of the game files: for every file it has hashed, the
// length and last-write time it had then, so that a file whose length and
// time are unchanged is confirmed by one metadata query. One file,
// <data>/cache/hashes.json, serves all clients.
//
// Keys are paths relative to the data directory: the index's own text for
// libraries, the client jar and the guard file, and
// "instances/<clientId>/main/<path>" for a client's game-folder files
// (`instance_game_prefix`, fsutil/instance_layout.hpp), so two clients'
// files never share an entry.

#include "errors/os_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

struct stat;

namespace orvalis::core {

class Root;
class RelPath;

struct CacheEntry {
    std::uint64_t size = 0;
    std::uint64_t mtime_millis = 0;
    std::string sha256;
    friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

struct HashCache {
    // Ordered by the keys' bytes, the order the file lists them in.
    std::map<std::string, CacheEntry, std::less<>> entries;
    friend bool operator==(const HashCache&, const HashCache&) = default;
};

// What a check takes from a file's metadata (links followed).
struct FileMeta {
    bool regular = false;
    std::uint64_t size = 0;
    std::uint64_t mtime_millis = 0;
};

// Seconds × 1000 + nanoseconds ÷ 10^6, truncated; 0 before 1970.
std::uint64_t mtime_millis(std::int64_t seconds, long nanoseconds);

// The parts of a stat() answer that a check uses.
FileMeta meta_from_stat(const struct ::stat& st);
// stat() of the path, following links.
std::expected<FileMeta, OsError> file_meta(const std::filesystem::path& path);

// A missing, unreadable or malformed file is an empty cache.
HashCache load_hash_cache(const std::filesystem::path& path);
// The same for `rel` below `root`, through the rooted layer.
HashCache load_hash_cache(const Root& root, const RelPath& rel);
// The cache's one-line form, as save_hash_cache writes it.
std::string hash_cache_json(const HashCache& cache);
// Creates the missing folders and writes `path` through a temporary sibling
// and a rename.
std::expected<void, OsError> save_hash_cache(const HashCache& cache, const std::filesystem::path& path);
// The same for `rel` below `root`: its folders made and the file written
// through the rooted layer, never through a link on the way.
std::expected<void, OsError> save_hash_cache(const HashCache& cache, const Root& root, const RelPath& rel);

// The digest stored under `key` when the entry's size and time equal `meta`'s,
// else null: a hit costs no read and no copy.
const std::string* cached_digest(const HashCache& cache, std::string_view key, const FileMeta& meta);

// The digest of the file, taken from the entry under `key` when its size and
// time equal the file's; otherwise the file is hashed and the entry replaced.
// On failure the cache is unchanged.
std::expected<std::string, OsError> cached_sha256(HashCache& cache, std::string_view key,
                                                  const std::filesystem::path& path);
// The same with metadata the caller has already queried (one stat per file).
std::expected<std::string, OsError> cached_sha256(HashCache& cache, std::string_view key,
                                                  const std::filesystem::path& path, const FileMeta& meta);

// Always hashes the file and stores a fresh entry under `key`.
std::expected<std::string, OsError> rehash_file(HashCache& cache, std::string_view key,
                                                const std::filesystem::path& path);
std::expected<std::string, OsError> rehash_file(HashCache& cache, std::string_view key,
                                                const std::filesystem::path& path, const FileMeta& meta);

}  // namespace orvalis::core
