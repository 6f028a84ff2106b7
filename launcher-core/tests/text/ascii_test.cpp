#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <clocale>

namespace orvalis::core {
namespace {

// Protocol texts fold A-Z only, whatever the process locale says: a Turkish
// locale must not turn "I" into a dotless i, nor may a UTF-8 letter change.
TEST(Ascii, FoldsOnlyAsciiLettersWhateverTheLocale) {
    const char* before = std::setlocale(LC_ALL, nullptr);
    const std::string saved = before ? before : "C";
    std::setlocale(LC_ALL, "tr_TR.UTF-8");  // where installed; the C locale otherwise
    struct Case {
        std::string_view in;
        std::string_view lower;
    };
    for (const Case& c :
         {Case{"Content-Length", "content-length"}, Case{"ORVALIS://AUTH", "orvalis://auth"}, Case{"IİI", "i\xC4\xB0i"},
          Case{"\xC3\x84pfel", "\xC3\x84pfel"}, Case{"", ""}, Case{"@[`{", "@[`{"}}) {
        EXPECT_EQ(ascii_lower(c.in), c.lower) << c.in;
        EXPECT_TRUE(ascii_iequals(c.in, c.lower)) << c.in;
    }
    EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));  // Ä and ä differ outside ASCII
    EXPECT_FALSE(ascii_iequals("abc", "abcd"));
    EXPECT_FALSE(ascii_iequals("@", "`"));  // 0x40 and 0x60 are no letters
    static_assert(ascii_lower('Z') == 'z' && ascii_lower('[') == '[' && ascii_iequals("Ab", "aB"));
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Ascii, LettersAndDigitsAreTheAsciiOnesOnly) {
    for (char c : std::string_view("09AZaz")) EXPECT_TRUE(ascii_alnum(c)) << c;
    // The neighbours of each range, and the bytes of a UTF-8 letter.
    for (char c : std::string_view("/:@[`{_- \xC3\x84")) EXPECT_FALSE(ascii_alnum(c)) << c;
}

// The compact readers' numbers: JSON's non-negative integers in plain
// digits within 64 bits; what follows the digits is the caller's to judge.
TEST(Ascii, PlainUnsignedNumbersWithin64Bits) {
    struct Case {
        std::string_view text;
        bool read;
        std::uint64_t value;
        std::size_t end;  // where reading stopped
    };
    for (const Case& c : {Case{"0", true, 0, 1}, Case{"7,", true, 7, 1}, Case{"1024}", true, 1024, 4},
                          Case{"18446744073709551615", true, UINT64_MAX, 20}, Case{"1.5", true, 1, 1},
                          Case{"18446744073709551616", false, 0, 0}, Case{"99999999999999999999", false, 0, 0},
                          Case{"00", false, 0, 0}, Case{"012", false, 0, 0}, Case{"", false, 0, 0},
                          Case{"-1", false, 0, 0}, Case{"+1", false, 0, 0}, Case{" 1", false, 0, 0}}) {
        std::size_t at = 0;
        std::uint64_t out = 0;
        EXPECT_EQ(read_plain_u64(c.text, at, out), c.read) << c.text;
        if (!c.read) continue;
        EXPECT_EQ(out, c.value) << c.text;
        EXPECT_EQ(at, c.end) << c.text;
    }
}

}  // namespace
}  // namespace orvalis::core
