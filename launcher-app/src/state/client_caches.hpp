#pragma once

// What the launcher keeps in memory of the documents it fetched: the client
// indexes fetched recently and the signed documents already checked. Each
// guards itself, for one lookup or change at a time.

#include "state/guarded_map.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace orvalis::core {
struct ClientIndex;
}

namespace orvalis::app {

// A client index fetched recently, with the monotonic instant of its fetch.
struct IndexCacheEntry {
    std::chrono::steady_clock::time_point fetched_at;
    std::shared_ptr<const core::ClientIndex> index;
};

class IndexCache {
public:
    // The index of `id` when it was fetched less than `max_age` before `now`; null otherwise.
    std::shared_ptr<const core::ClientIndex> fresh(std::string_view id, std::chrono::steady_clock::time_point now,
                                                   std::chrono::steady_clock::duration max_age) const;
    void put(std::string_view id, IndexCacheEntry entry);
    // Drops every entry (region selection).
    void clear();

private:
    GuardedMap<IndexCacheEntry> map_;
};

// The bytes of the last signed document of each name ("clients/<id>/index.json",
// "runtimes/index.json") that this process fetched, checked and took. A
// document fetched again with exactly the bytes it was taken with last time
// needs neither its signature checked nor its replay check again: the same
// bytes pass the same checks with the same key. Any other bytes, a changed
// signature included, are checked in full. The bytes themselves are kept
// (shared with the model read from them, where it keeps them), so the
// comparison is of bytes, with no digest made of each fetch.
class TakenDocuments {
public:
    // Whether `bytes` are exactly the document of `name` that was taken last.
    bool taken_before(std::string_view name, std::string_view bytes) const;
    // Remembers `bytes` as the document of `name` that was checked and taken.
    void remember(std::string_view name, std::string_view bytes);
    void remember(std::string_view name, std::shared_ptr<const std::string> bytes);

private:
    GuardedMap<std::shared_ptr<const std::string>> documents_;
};

}  // namespace orvalis::app
