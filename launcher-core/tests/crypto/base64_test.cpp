#include "crypto/base64.hpp"

#include <gtest/gtest.h>

namespace orvalis::core {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, RoundTripsTheRfcExamples) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode_strict(encoded), bytes_of(plain)) << encoded;
    }
    const std::vector<std::uint8_t> high{0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64_encode(high), "+/+/");
    EXPECT_EQ(base64_decode_strict("+/+/"), high);
}

TEST(Base64, RefusesEveryNonCanonicalForm) {
    const std::string_view bad[] = {
        "Zg",     // padding left off
        "Zg=",    // length not a multiple of four
        "Zg===",  // third padding character
        "Z===",   // one symbol before the padding
        "====",
        "Zh==",      // unused bits set
        "Zm9=",      // unused bits set
        "Zg==Zg==",  // padding inside the text
        "Zm=v",     "Zm9v\n", " Zm9v", "Zm 9v", "Zm9v\r\n",
        "-_-_",  // URL-safe alphabet
        "Zm9\x80",
    };
    for (auto text : bad) EXPECT_FALSE(base64_decode_strict(text)) << text;
}

}  // namespace
}  // namespace orvalis::core
