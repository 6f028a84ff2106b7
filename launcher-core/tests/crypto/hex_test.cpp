/*
 * Checks hex text in both directions: encoding gives lowercase, decoding takes either case, and
 * malformed text gives an error whose exact wording is compared.
 */
#include "crypto/hex.hpp"

#include <gtest/gtest.h>

namespace orvalis::core {
namespace {

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
    const std::vector<std::uint8_t> bytes{0x00, 0x7f, 0xab, 0xff};
    EXPECT_EQ(hex_encode(bytes), "007fabff");
    EXPECT_EQ(hex_decode("007FabFF"), bytes);
    EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});
}

TEST(Hex, DecodeErrorsNameTheFault) {
    struct Case {
        std::string_view input;
        std::string_view error;
    };
    // Positions count from zero. Length is judged before characters: "zz0" is reported as odd
    // although its first character is bad too. Quotes and control characters appear escaped in the
    // message.
    const Case cases[] = {
        {"abc", "Odd number of digits"},
        {"abcx", "Invalid character 'x' at position 3"},
        {"g0", "Invalid character 'g' at position 0"},
        {"0 ", "Invalid character ' ' at position 1"},
        {"0\n", "Invalid character '\\n' at position 1"},
        {"0'", "Invalid character '\\'' at position 1"},
        {"0\x01", "Invalid character '\\u{1}' at position 1"},
        {"zz0", "Odd number of digits"},
    };
    for (const auto& c : cases) {
        auto r = hex_decode(c.input);
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(error_text(r.error()), c.error);
    }
}

// The byte 0xC3 is taken as the character U+00C3, whose UTF-8 form is the two bytes C3 83, so the
// message stays valid UTF-8.
TEST(Hex, NonAsciiByteIsShownAsItsLatin1Character) {
    auto r = hex_decode("0\xC3");
    ASSERT_FALSE(r);
    EXPECT_EQ(error_text(r.error()), "Invalid character '\xC3\x83' at position 1");
}

}  // namespace
}  // namespace orvalis::core
