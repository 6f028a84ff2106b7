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

}  // namespace orvalis::core
