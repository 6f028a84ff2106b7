#pragma once

// Every sign-in token this run of the launcher has handled: the stored
// access and refresh tokens it read or wrote, the bearer tokens it sent and
// the game-session tokens it fetched. Nothing here is ever written anywhere;
// the support archive masks each of them wherever one turns up in a log.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

class TokensSeen {
public:
    // Empty texts are not kept.
    void remember(std::string_view token);
    // Every token remembered so far, in no particular order.
    std::vector<std::string> all() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> tokens_;  // guarded by mutex_, without repeats
};

}  // namespace orvalis::app
