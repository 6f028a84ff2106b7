#pragma once

// When a signed document was made, as its `generatedAt` text tells: what a
// replayed older document is told apart by.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::core {

// An instant read from an RFC 3339 date-time ("2026-01-02T03:04:05.5+01:00").
struct DocumentTime {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::string fraction;      // the fraction's digits, trailing zeros dropped
    friend std::strong_ordering operator<=>(const DocumentTime& a, const DocumentTime& b);
    friend bool operator==(const DocumentTime&, const DocumentTime&) = default;
};

// The instant of an RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS", an optional
// fraction, then "Z" or "+HH:MM"/"-HH:MM" ("T" and "Z" in either case; a
// leap second 60 is taken). None for any other text.
std::optional<DocumentTime> rfc3339_time(std::string_view text);

// Whether a document made at `fresh` is older than one made at `kept`: only
// when both texts are RFC 3339 date-times; any other text compares as not older.
bool made_before(std::string_view fresh, std::string_view kept);

// How far ahead of the clock a document's time may be: clocks differ, but
// not by a day.
inline constexpr std::int64_t kFutureSlackSeconds = 24 * 60 * 60;

// Whether `fresh` (an RFC 3339 date-time) is more than kFutureSlackSeconds
// ahead of `now_seconds` (since 1970-01-01T00:00:00Z); any other text is not.
bool made_in_future(std::string_view fresh, std::int64_t now_seconds);

// `seconds` since 1970-01-01T00:00:00Z as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_time_text(std::int64_t seconds);

}  // namespace orvalis::core
