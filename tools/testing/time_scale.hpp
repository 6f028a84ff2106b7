#pragma once

// The time limits that timed tests wait against. Under a sanitizer, or on a
// machine whose cores are shared with other work, everything runs several
// times slower than on a quiet one; the test scripts then set
// ORVALIS_TEST_TIME_SCALE (a factor of at least 1) and every limit taken
// through `scaled` grows with it. Delays a test injects to provoke a time-out
// grow with it too, so what a test asserts about order and outcome stays the
// same at any factor.

#include <chrono>

namespace orvalis::testing {

// The factor from ORVALIS_TEST_TIME_SCALE; 1 when unset or not a number >= 1.
double time_scale();

// `d` times the factor, rounded up to whole milliseconds.
std::chrono::milliseconds scaled(std::chrono::milliseconds d);

// The same for the plain millisecond counts that scenario fault knobs take.
long long scaled_ms(long long ms);

}  // namespace orvalis::testing
