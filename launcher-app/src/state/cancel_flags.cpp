/*
 * Hands out one shared atomic flag per client, found or created under a single lock so that
 * concurrent first calls agree.
 */
#include "state/cancel_flags.hpp"

#include <string>

namespace orvalis::app {

CancelFlag CancelFlags::of(std::string_view client_id) {
    std::scoped_lock lock(map_.mutex);
    auto it = map_.entries.find(client_id);
    if (it == map_.entries.end())
        it = map_.entries.emplace(std::string(client_id), std::make_shared<std::atomic<bool>>(false)).first;
    return it->second;
}

}  // namespace orvalis::app
