/*
 * Checks UTF-8 validity, lossy replacement, the search for control characters and splitting at
 * Unicode white space against fixed byte strings. One table feeds the same bytes to is_valid_utf8
 * and utf8_lossy; a second sets short sequences between runs of ASCII, so that an answer depending
 * on position shows up. The tests share no changing state.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

namespace orvalis::core {
namespace {

struct Utf8Case {
    std::string bytes;
    bool valid;
    std::string lossy;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kRepl = "\xEF\xBF\xBD";

TEST_P(Utf8, ValidityAndReplacement) {
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
    EXPECT_EQ(utf8_lossy(GetParam().bytes), GetParam().lossy);
}

// One replacement stands for each maximal ill-formed part: neither C0 nor AF can start a sequence,
// so they give two, while E2 82 is a sound start cut short and gives one. The literal after FF is
// split because the hex escape would otherwise take in the "b".
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(Utf8Case{"", true, ""}, Utf8Case{"plain /path", true, "plain /path"},
                      Utf8Case{"Россия", true, "Россия"}, Utf8Case{"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
                      Utf8Case{"a\xFF"
                               "b",
                               false, "a" + kRepl + "b"},
                      Utf8Case{"\xC0\xAF", false, kRepl + kRepl},                          // overlong
                      Utf8Case{"\xED\xA0\x80", false, kRepl + kRepl + kRepl},              // surrogate
                      Utf8Case{"\xF4\x90\x80\x80", false, kRepl + kRepl + kRepl + kRepl},  // above U+10FFFF
                      Utf8Case{"\xE2\x82", false, kRepl},  // cut short: one maximal subpart
                      Utf8Case{"\xE2\x82x", false, kRepl + "x"}));

// Each case answers alike wherever it stands in a longer text: after and
// before runs of ASCII of every length around the eight bytes read at once.
TEST(Utf8InText, EveryCaseAnswersAlikeAfterAndBeforeRunsOfAscii) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},          {"\xC3\xA9", true},      {"\xF0\x9F\x98\x80", true}, {"\xFF", false},
        {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\xE2\x82", false},        {"\x80", false},
    };
    for (const auto& [bytes, valid] : cases) {
        // With before at 7, C3 ends the first block of eight and A9 opens the second.
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after : {0u, 1u, 7u, 8u, 9u}) {
                const std::string text = std::string(before, 'a') + bytes + std::string(after, 'b');
                EXPECT_EQ(is_valid_utf8(text), valid) << before << " " << after;
                // Cut short at the end, the sequence is ill-formed unless it was whole.
                if (after == 0 && bytes.size() > 1)
                    EXPECT_FALSE(is_valid_utf8(text.substr(0, text.size() - 1))) << before;
            }
        }
    }
}

TEST(ControlCharacters, AreFoundInTheC0AndC1RangesOnly) {
    using namespace std::string_literals;
    // The s suffix keeps the zero byte inside the string, which a plain literal would end at.
    for (const std::string& s :
         {"a\0b"s, "\t"s, "x\n"s, "\r"s, "\x1f"s, "\x7f"s, "a\xC2\x80"s, "\xC2\x9F"s, "\xC2\x85z"s})
        EXPECT_TRUE(has_control_character(s)) << s;
    // C2 A0 is one past the C1 range, and a lone C2 encodes no character.
    for (const std::string& s :
         {""s, "https://a/b"s, " ~"s, "\xC2\xA0"s, "\xC3\x80"s, "Россия"s, "\xC2"s, "\xE2\x80\xA8"s})
        EXPECT_FALSE(has_control_character(s)) << s;
}

}  // namespace
}  // namespace orvalis::core

namespace orvalis::core {
namespace {

TEST(SplitUnicodeSpace, RunsOfWhiteSpaceSeparateAndGiveNoEmptyPieces) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_unicode_space(""), V{});
    EXPECT_EQ(split_unicode_space(" \t\n\u00a0"), V{});
    EXPECT_EQ(split_unicode_space("a  b\tc   "), (V{"a", "b", "c"}));
    // U+0085 separates here, though it is also a C1 control.
    EXPECT_EQ(split_unicode_space("\u2028x\u0085y\u3000"), (V{"x", "y"}));
    EXPECT_EQ(split_unicode_space("é\u00e9"), (V{"é\u00e9"}));
}

}  // namespace
}  // namespace orvalis::core
