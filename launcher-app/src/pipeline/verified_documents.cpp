/*
 * Keeps one SHA-256 digest per document name in the shared state and compares digests, not stored
 * bytes. Hashing comes before locking, so the mutex covers just the map access.
 */
#include "pipeline/verified_documents.hpp"

#include "crypto/hash.hpp"

#include <mutex>
#include <string>

namespace orvalis::app {

bool taken_before(const AppState& state, std::string_view name, std::string_view bytes) {
    const std::string digest = core::sha256_hex(bytes);
    std::scoped_lock lock(state.verified_documents.mutex);
    auto it = state.verified_documents.entries.find(name);
    return it != state.verified_documents.entries.end() && it->second == digest;
}

void remember_taken(const AppState& state, std::string_view name, std::string_view bytes) {
    std::string digest = core::sha256_hex(bytes);
    std::scoped_lock lock(state.verified_documents.mutex);
    // Replaces the name's earlier digest: after A and then B are taken, A no longer matches.
    state.verified_documents.entries.insert_or_assign(std::string(name), std::move(digest));
}

}  // namespace orvalis::app
