#include "state/client_caches.hpp"

#include "crypto/hash.hpp"

namespace orvalis::app {

std::shared_ptr<const core::ClientIndex> IndexCache::fresh(std::string_view id,
                                                           std::chrono::steady_clock::time_point now,
                                                           std::chrono::steady_clock::duration max_age) const {
    std::scoped_lock lock(map_.mutex);
    auto it = map_.entries.find(id);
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
    const std::string digest = core::sha256_hex(bytes);
    std::scoped_lock lock(digests_.mutex);
    auto it = digests_.entries.find(name);
    return it != digests_.entries.end() && it->second == digest;
}

void TakenDocuments::remember(std::string_view name, std::string_view bytes) {
    std::string digest = core::sha256_hex(bytes);
    std::scoped_lock lock(digests_.mutex);
    digests_.entries.insert_or_assign(std::string(name), std::move(digest));
}

}  // namespace orvalis::app
