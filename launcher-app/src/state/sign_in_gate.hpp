#pragma once

// Which sign-in codes from links this process redeems. A code arrives by a
// link any web page can hand to the desktop, and the server's code is not
// tied to the request, so the gate admits only what the player is doing: one
// browser sign-in of this process open at a time (a newer one replaces the
// older), closed when the player cancels it, when any other sign-in finishes,
// when the request ends, and as soon as one link's code has been taken. Each
// code is redeemed once: a later arrival of the same code waits for the
// first one's outcome instead of asking the server again.

#include "json/value.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvalis::app {

class SignInGate {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // The one redemption of one code: its first arrival sets the outcome,
    // every arrival reads it.
    class Redemption {
    public:
        void finish(json::Value outcome);
        // Blocks until finish has been called.
        json::Value outcome();

    private:
        std::mutex mutex_;
        std::condition_variable done_;
        std::optional<json::Value> outcome_;
    };

    struct Claim {
        std::shared_ptr<Redemption> redemption;
        bool first = false;  // this arrival redeems; the others wait for it
    };

    // A browser sign-in was started; it lapses at `expires_at`. It replaces
    // any earlier one.
    void opened(Instant expires_at);
    // The browser sign-in ended: confirmed, refused as expired, cancelled by
    // the player, or overtaken by another finished sign-in.
    void closed();
    bool pending(Instant now) const;

    // The redemption of `code`: a new one while a browser sign-in is pending
    // (which closes the gate: one link per sign-in), the earlier one for a
    // code already seen; none when neither holds (the link is to be dropped).
    std::optional<Claim> claim(std::string_view code, Instant now);

    // How many redeemed codes are remembered for their later arrivals.
    static constexpr std::size_t kRemembered = 16;

private:
    mutable std::mutex mutex_;
    std::optional<Instant> pending_until_;
    std::deque<std::pair<std::string, std::shared_ptr<Redemption>>> recent_;
};

}  // namespace orvalis::app
