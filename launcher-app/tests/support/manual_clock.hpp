#pragma once

// A monotonic clock that only moves when the test moves it; safe to read from
// the threads of the code under test while the test moves it.

#include "state/app_state.hpp"

#include <atomic>
#include <chrono>

namespace orvalis::app::testing {

class ManualClock {
public:
    void advance(std::chrono::milliseconds by) { offset_ += by.count(); }
    MonotonicClock clock() {
        return [this] {
            return std::chrono::steady_clock::time_point{} + std::chrono::hours(1) +
                   std::chrono::milliseconds(offset_.load());
        };
    }

private:
    std::atomic<long long> offset_{0};
};

}  // namespace orvalis::app::testing
