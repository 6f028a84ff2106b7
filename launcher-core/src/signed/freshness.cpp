/*
 * Turns RFC 3339 texts into instants that can be compared, and seconds back into text.
 * rfc3339_time checks the shape and ranges, then combines the day count, time of day and zone
 * offset into UTC seconds, keeping the fraction as digits. made_before and made_in_future both
 * rest on it and answer false when a text does not parse.
 */
#include "signed/freshness.hpp"

#include <cstdio>

namespace orvalis::core {
namespace {

// Reads exactly `n` decimal digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
    // A successful read also proves that the characters before its end exist, which lets the
    // caller index the separators.
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be known to be 1 to 12, since it indexes the table.
int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(int y, int m, int d) {
    // January and February count as the end of the previous year, so the leap day comes last.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: 1 March gives 0 and 1 January gives 306.
    const unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// Whole seconds decide first. For equal seconds, "45" sorts before "5" just as .45 is less than
// .5.
std::strong_ordering operator<=>(const DocumentTime& a, const DocumentTime& b) {
    if (auto c = a.seconds <=> b.seconds; c != 0) return c;
    // Trailing zeros are gone, so the digit strings compare as fractions do.
    return a.fraction <=> b.fraction;
}

std::optional<DocumentTime> rfc3339_time(std::string_view s) {
    const auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The seconds were read at 17 and 18, so each index here is within the text.
    if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    // The month's range is tested before days_in_month uses it.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    DocumentTime t;
    std::size_t pos = 19;
    if (pos < s.size() && s[pos] == '.') {
        const std::size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        // A dot must be followed by at least one digit.
        if (pos == start) return std::nullopt;
        // ".500" is kept as "5" and ".000" as an empty text, so equal instants also compare equal
        // member by member.
        t.fraction = std::string(s.substr(start, pos - start));
        while (!t.fraction.empty() && t.fraction.back() == '0') t.fraction.pop_back();
    }
    if (pos >= s.size()) return std::nullopt;
    int offset = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
        // Reading the offset's minutes proves that the colon's position exists.
        if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        // Local time minus offset is UTC: "-02:30" gives -9000, so 9000 seconds are added below.
        offset = (*oh * 60 + *om) * 60 * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // A second of 60 simply carries over: 23:59:60 equals 00:00:00 of the next day.
    t.seconds = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
    return t;
}

bool made_before(std::string_view fresh, std::string_view kept) {
    const auto a = rfc3339_time(fresh);
    const auto b = rfc3339_time(kept);
    return a && b && *a < *b;
}

bool made_in_future(std::string_view fresh, std::int64_t now_seconds) {
    const auto t = rfc3339_time(fresh);
    if (!t) return false;
    const std::int64_t bound = now_seconds + kFutureSlackSeconds;
    // The bound itself still passes, but any fraction beyond it does not.
    return t->seconds > bound || (t->seconds == bound && !t->fraction.empty());
}

std::string utc_time_text(std::int64_t seconds) {
    // The civil date of a day count (the inverse of days_from_civil).
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Turns the truncated division into a floor: -1 becomes day -1 with 86399 left,
    // 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return buf;
}

}  // namespace orvalis::core
