/*
 * Stores the two time sources, with the system's wall or steady clock in place of a null function.
 */
#include "state/clocks.hpp"

#include <utility>

namespace orvalis::app {

Clocks::Clocks(WallClock wall, MonotonicClock monotonic)
    : wall_(wall ? std::move(wall) : WallClock([] { return std::chrono::system_clock::now(); })),
      monotonic_(monotonic ? std::move(monotonic) : MonotonicClock([] { return std::chrono::steady_clock::now(); })) {}

}  // namespace orvalis::app
