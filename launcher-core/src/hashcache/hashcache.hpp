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
#include "text/digest_text.hpp"

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct stat;

namespace orvalis::core {

class Root;
class RelPath;

struct CacheEntry {
    std::uint64_t size = 0;
    std::uint64_t mtime_millis = 0;
    DigestText sha256;
    friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

// The cache's entries by key, in the keys' byte order (the order the file
// lists them in): one sorted array of (key, entry), each key a view into the
// entries' own store of key bytes, filled a block at a time, so that an
// entry costs no block of its own. A key added after the last is appended;
// one added before it waits apart until the entries are next read in order
// (`begin`, `find`, `lower_bound`, a comparison), when the two are merged in
// one pass, so that many keys added out of order cost no move of the array
// each. Lookups by key (`lookup`, `at`, `contains`, `operator[]`) see both.
// Like the tree it replaces, for one thread at a time; unlike it, reading in
// order may merge, so concurrent readers need a lock as writers do. An
// iterator or reference is good until the next entry is added; a key's view
// as long as the entries.
class CacheEntries {
public:
    using value_type = std::pair<std::string_view, CacheEntry>;
    using const_iterator = std::vector<value_type>::const_iterator;

    CacheEntries() = default;
    CacheEntries(std::initializer_list<value_type> entries);  // NOLINT: a list of entries converts
    CacheEntries(const CacheEntries& other);
    CacheEntries& operator=(const CacheEntries& other);
    CacheEntries(CacheEntries&& other) noexcept;
    CacheEntries& operator=(CacheEntries&& other) noexcept;
    ~CacheEntries() = default;

    const_iterator begin() const;
    const_iterator end() const;
    std::size_t size() const { return sorted_.size() + added_.size(); }
    bool empty() const { return size() == 0; }
    void reserve(std::size_t n) { sorted_.reserve(n); }
    void clear();

    // The first entry whose key is not before `key`.
    const_iterator lower_bound(std::string_view key) const;
    const_iterator find(std::string_view key) const;
    bool contains(std::string_view key) const { return lookup(key) != nullptr; }
    // The entry under `key`, or null.
    const CacheEntry* lookup(std::string_view key) const;
    CacheEntry* lookup(std::string_view key);
    // The entry under `key`; std::out_of_range when there is none.
    const CacheEntry& at(std::string_view key) const;
    CacheEntry& at(std::string_view key);
    // The entry under `key`, made empty in its place when there is none.
    CacheEntry& operator[](std::string_view key);
    // Stores `entry` under `key`, replacing what was there.
    void insert_or_assign(std::string_view key, CacheEntry entry);
    // The same, answering whether the cache holds anything new by it.
    bool put(std::string_view key, CacheEntry entry);

    friend bool operator==(const CacheEntries& a, const CacheEntries& b);

private:
    // Adds an entry under a key it does not hold yet.
    CacheEntry& add(std::string_view key, CacheEntry entry);
    // `key`'s bytes copied into the store.
    std::string_view keep(std::string_view key);
    void settle() const;
    void copy_from(const CacheEntries& other);

    mutable std::vector<value_type> sorted_;
    // Keys added before the array's last, none of them in it, until the next
    // read in order.
    mutable std::map<std::string_view, CacheEntry, std::less<>> added_;
    // The key bytes: blocks that never move once made.
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;  // the unused rest of the last block
    std::size_t free_size_ = 0;
};

struct HashCache {
    CacheEntries entries;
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
const DigestText* cached_digest(const HashCache& cache, std::string_view key, const FileMeta& meta);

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
