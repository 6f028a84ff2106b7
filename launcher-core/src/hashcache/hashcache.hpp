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
    // Whether `remember` changed an entry since the cache was loaded, so a
    // sync that changed nothing need not write the file (nor compare it).
    bool changed = false;
    friend bool operator==(const HashCache& a, const HashCache& b) { return a.entries == b.entries; }
};

// Stores `entry` under `key`; `changed` is set when that differs from what
// the cache held.
void remember(HashCache& cache, std::string_view key, CacheEntry entry);

// What a check takes from a file's metadata. A link is not followed: it is
// no regular file.
struct FileMeta {
    bool regular = false;
    std::uint64_t size = 0;
    std::uint64_t mtime_millis = 0;
};

// Seconds × 1000 + nanoseconds ÷ 10^6, truncated; 0 before 1970.
std::uint64_t mtime_millis(std::int64_t seconds, long nanoseconds);

// The parts of a stat() answer that a check uses.
FileMeta meta_from_stat(const struct ::stat& st);
// The metadata of what stands at `rel` below `root` itself: its folder
// opened through the rooted layer, the name examined without following a
// link.
std::expected<FileMeta, OsError> file_meta(const Root& root, const RelPath& rel);

// `rel` below `root`, read through the rooted layer; a missing, unreadable
// or malformed file is an empty cache.
HashCache load_hash_cache(const Root& root, const RelPath& rel);
// The cache read from its text (as load_hash_cache reads the file).
HashCache hash_cache_from_text(std::string_view text);
// The cache's one-line form, as save_hash_cache writes it.
std::string hash_cache_json(const HashCache& cache);
// Writes `rel` below `root`: its folders made and the file written through
// the rooted layer, never through a link on the way.
std::expected<void, OsError> save_hash_cache(const HashCache& cache, const Root& root, const RelPath& rel);

// The digest stored under `key` when the entry's size and time equal `meta`'s,
// else null: a hit costs no read and no copy.
const std::string* cached_digest(const HashCache& cache, std::string_view key, const FileMeta& meta);

// The digest of the file at `rel` below `root` (no link on the way or at its
// name followed), taken from the entry under `key` when its size and time
// equal the file's; otherwise the file is hashed and the entry replaced.
// On failure the cache is unchanged.
std::expected<std::string, OsError> cached_sha256(HashCache& cache, std::string_view key, const Root& root,
                                                  const RelPath& rel);

// Always hashes the file and stores a fresh entry under `key`.
std::expected<std::string, OsError> rehash_file(HashCache& cache, std::string_view key, const Root& root,
                                                const RelPath& rel);

}  // namespace orvalis::core
