/*
 * Turns version texts into lists of numbers and orders two such lists. parse_version cuts the text
 * and hands each part to leading_number, whose return value and overflow flag tell apart a part
 * that ends the list and one that is only left out. The comparisons work on these lists alone, so
 * "1.0.0-rc.1" and "1.0.0" both give 1,0,0 and neither is newer.
 */
#include "version/version.hpp"

#include <algorithm>
#include <limits>

namespace orvalis::core {
namespace {

bool is_separator(char c) { return c == '.' || c == '-' || c == '+'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leading digits of a part: none when it has none; a value that
// overflows 64 bits is reported through `overflow`.
bool leading_number(std::string_view part, std::uint64_t& value, bool& overflow) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::size_t i = 0;
    value = 0;
    overflow = false;
    for (; i < part.size() && is_digit(part[i]); ++i) {
        const auto digit = static_cast<std::uint64_t>(part[i] - '0');
        // Tested before multiplying, so the product never wraps: with value 1844674407370955161 a
        // next digit 5 gives exactly the maximum, while 6 sets overflow. Later digits are still
        // walked but no longer change value.
        if (!overflow && value > (kMax - digit) / 10) overflow = true;
        if (!overflow) value = value * 10 + digit;
    }
    return i > 0;
}

}  // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    // start equals size() for an empty text or after a trailing separator; the part is then empty
    // and ends the loop.
    while (start <= text.size()) {
        const auto end = static_cast<std::size_t>(
            std::find_if(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), is_separator) - text.begin());
        const auto part = text.substr(start, end - start);
        if (part.empty()) break;
        std::uint64_t value = 0;
        bool overflow = false;
        if (!leading_number(part, value, overflow)) break;
        if (!overflow) out.push_back(value);
        start = end + 1;
    }
    return out;
}

bool is_newer_than(std::string_view current, std::string_view candidate) {
    const auto a = parse_version(current);
    const auto b = parse_version(candidate);
    const auto n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = i < a.size() ? a[i] : 0;
        const std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

bool is_newer_than_current(std::string_view version) { return is_newer_than(kLauncherVersion, version); }

}  // namespace orvalis::core
