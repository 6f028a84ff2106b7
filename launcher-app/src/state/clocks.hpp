#pragma once

// The clocks every age, expiry and time stamp is measured with: the wall
// clock (time stamps, token expiry) and the monotonic clock (cache ages, time
// limits). Tests replace them to run minutes of waiting in milliseconds.

#include <chrono>
#include <functional>

namespace orvalis::app {

using WallClock = std::function<std::chrono::system_clock::time_point()>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class Clocks {
public:
    // A null clock is the system's.
    Clocks(WallClock wall, MonotonicClock monotonic);

    std::chrono::system_clock::time_point wall_now() const { return wall_(); }
    std::chrono::steady_clock::time_point monotonic_now() const { return monotonic_(); }

private:
    const WallClock wall_;
    const MonotonicClock monotonic_;
};

}  // namespace orvalis::app
