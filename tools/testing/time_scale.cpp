/*
 * Reads the time factor from the environment once per process and multiplies millisecond limits by
 * it.
 */
#include "testing/time_scale.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

namespace orvalis::testing {

double time_scale() {
    static const double factor = [] {
        const char* text = std::getenv("ORVALIS_TEST_TIME_SCALE");
        if (text == nullptr || *text == '\0') return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        // The whole text must be a number: 2x stops at the x and gives 1, as do 0.5 and inf.
        if (end == text || *end != '\0' || !std::isfinite(value) || value < 1.0) return 1.0;
        return value;
    }();
    return factor;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
    return std::chrono::milliseconds(scaled_ms(d.count()));
}

// Rounding up keeps a limit from shrinking: 5 ms at 1.5 is 7.5 and becomes 8.
long long scaled_ms(long long ms) { return static_cast<long long>(std::ceil(static_cast<double>(ms) * time_scale())); }

}  // namespace orvalis::testing
