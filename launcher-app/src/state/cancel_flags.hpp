#pragma once

// The cancel flag of each client's sync: cancel_sync sets it, the sync's
// download workers poll it.

#include "state/guarded_map.hpp"

#include <atomic>
#include <memory>
#include <string_view>

namespace orvalis::app {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// One flag per client for the program's whole life (entries are never removed).
class CancelFlags {
public:
    // The client's flag, created (false) on first use; every call for the
    // same client answers the same flag.
    CancelFlag of(std::string_view client_id);

private:
    GuardedMap<CancelFlag> map_;
};

}  // namespace orvalis::app
