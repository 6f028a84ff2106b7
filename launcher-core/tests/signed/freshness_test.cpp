/*
 * Checks the reading of document times and the test for whether a fresh document was made before
 * the one already kept. rfc3339_time is strict about the form, and made_before builds on the same
 * form: it compares instants, and a text in another form makes the answer false.
 */
#include "signed/freshness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalis::core {
namespace {

TEST(DocumentTime, OnlyRfc3339DateTimesAreRead) {
    // Lower-case t and z, a leap second, a fraction of nine digits and an offset with minutes
    // belong to the accepted form.
    const std::vector<std::string> good{"1970-01-01T00:00:00Z",      "2026-12-01T10:00:00Z",
                                        "2026-12-01t10:00:00z",      "2026-12-01T10:00:00.5Z",
                                        "2026-12-01T10:00:00+03:00", "2024-02-29T00:00:00Z",
                                        "2016-12-31T23:59:60Z",      "2026-12-01T10:00:00.000000001-12:30"};
    for (const auto& text : good) EXPECT_TRUE(rfc3339_time(text)) << text;
    // Near misses: no zone, a space for the T, no seconds, a day or hour out of range, a dot
    // without digits, an offset without its colon, and extra characters at either end.
    const std::vector<std::string> bad{"",
                                       "yesterday",
                                       "2026-12-01",
                                       "2026-12-01T10:00:00",
                                       "2026-12-01 10:00:00Z",
                                       "2026-12-01T10:00Z",
                                       "2026-13-01T10:00:00Z",
                                       "2025-02-29T10:00:00Z",
                                       "2026-12-01T24:00:00Z",
                                       "2026-12-01T10:00:00.Z",
                                       "2026-12-01T10:00:00+0300",
                                       "2026-12-01T10:00:00Z ",
                                       "+2026-12-01T10:00:00Z"};
    for (const auto& text : bad) EXPECT_FALSE(rfc3339_time(text)) << text;
}

TEST(DocumentTime, MadeBeforeComparesInstantsAndOnlyRfc3339Texts) {
    struct Row {
        const char* fresh;
        const char* kept;
        bool older;
    };
    // Offsets are applied first: 12:59:59+03:00 is 09:59:59Z and so older than 10:00:00Z.
    // Fractions compare by value, not as whole numbers: .25 is before .5 although 25 is more than
    // 5, and .50 equals .5. Equal instants are not older.
    const std::vector<Row> rows{
        {"2026-12-01T10:00:00Z", "2026-12-15T10:00:00Z", true},
        {"2026-12-15T10:00:00Z", "2026-12-01T10:00:00Z", false},
        {"2026-12-01T10:00:00Z", "2026-12-01T10:00:00Z", false},
        // the same instant in two zones
        {"2026-12-01T13:00:00+03:00", "2026-12-01T10:00:00Z", false},
        {"2026-12-01T12:59:59+03:00", "2026-12-01T10:00:00Z", true},
        {"2026-12-01T10:00:00.25Z", "2026-12-01T10:00:00.5Z", true},
        {"2026-12-01T10:00:00.50Z", "2026-12-01T10:00:00.5Z", false},
        {"2026-12-01T10:00:00Z", "2026-12-01T10:00:00.000001Z", true},
        {"1969-12-31T23:59:59Z", "1970-01-01T00:00:00Z", true},
        // another form on either side is not compared
        {"yesterday", "2026-12-01T10:00:00Z", false},
        {"2026-12-01T10:00:00Z", "tomorrow", false},
    };
    for (const auto& row : rows) EXPECT_EQ(made_before(row.fresh, row.kept), row.older) << row.fresh << " " << row.kept;
}

}  // namespace
}  // namespace orvalis::core
