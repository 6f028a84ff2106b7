/*
 * Collects distinct, non-empty tokens under a mutex; all() returns a copy, which the caller reads
 * without holding the lock.
 */
#include "state/tokens_seen.hpp"

#include <algorithm>

namespace orvalis::app {

void TokensSeen::remember(std::string_view token) {
    if (token.empty()) return;
    std::scoped_lock lock(mutex_);
    if (std::find(tokens_.begin(), tokens_.end(), token) == tokens_.end()) tokens_.emplace_back(token);
}

std::vector<std::string> TokensSeen::all() const {
    std::scoped_lock lock(mutex_);
    return tokens_;
}

}  // namespace orvalis::app
