/*
 * Keeps fetched indexes by age and taken documents by their exact bytes, each in a map behind its
 * own mutex. Values are shared pointers, so what a caller received outlives a replacement or a
 * clear.
 */
#include "state/client_caches.hpp"

namespace orvalis::app {

std::shared_ptr<const core::ClientIndex> IndexCache::fresh(std::string_view id,
                                                           std::chrono::steady_clock::time_point now,
                                                           std::chrono::steady_clock::duration max_age) const {
    std::scoped_lock lock(map_.mutex);
    auto it = map_.entries.find(id);
    // The limit itself is too old: with a `max_age` of 30 s, an index is returned at 29 s and
    // refused at 30 s. A stale entry stays until put or clear.
    if (it == map_.entries.end() || now - it->second.fetched_at >= max_age) return nullptr;
    return it->second.index;
}

void IndexCache::put(std::string_view id, IndexCacheEntry entry) {
    std::scoped_lock lock(map_.mutex);
    map_.entries.insert_or_assign(std::string(id), std::move(entry));
}

void IndexCache::clear() {
    std::scoped_lock lock(map_.mutex);
    map_.entries.clear();
}

bool TakenDocuments::taken_before(std::string_view name, std::string_view bytes) const {
    std::shared_ptr<const std::string> taken;
    {
        std::scoped_lock lock(documents_.mutex);
        auto it = documents_.entries.find(name);
        if (it == documents_.entries.end()) return false;
        // Copying the pointer lets the byte comparison run after the mutex is released, even if
        // remember replaces the entry meanwhile.
        taken = it->second;
    }
    return taken && *taken == bytes;
}

void TakenDocuments::remember(std::string_view name, std::string_view bytes) {
    remember(name, std::make_shared<const std::string>(bytes));
}

void TakenDocuments::remember(std::string_view name, std::shared_ptr<const std::string> bytes) {
    std::scoped_lock lock(documents_.mutex);
    documents_.entries.insert_or_assign(std::string(name), std::move(bytes));
}

}  // namespace orvalis::app
