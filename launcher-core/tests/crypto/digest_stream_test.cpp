/*
 * Feeds one text to a digest stream in pieces of several sizes and expects the hex digest that
 * hashing the text in one call gives, for both digest kinds.
 */
#include "crypto/digest_stream.hpp"

#include "crypto/hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvalis::core {
namespace {

TEST(DigestStream, PiecesGiveTheDigestOfTheWhole) {
    std::string text;
    // Since 7 is odd, the low byte of i * 7 runs through all 256 values before it repeats, so zero
    // and high bytes are covered too.
    for (int i = 0; i < 100000; ++i) text.push_back(static_cast<char>(i * 7));
    struct Case {
        DigestStream::Kind kind;
        std::string whole;
        std::string_view empty;
    };
    const Case cases[] = {
        {DigestStream::Kind::Sha256, sha256_hex(text),
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {DigestStream::Kind::Sha1, sha1_hex(text), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const auto& c : cases) {
        // 63 and 64 lie just under and on the 64-byte block of both digests. substr shortens the
        // last piece: 100000 leaves 32 bytes after pieces of 64.
        for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{4096}, text.size()}) {
            DigestStream s(c.kind);
            for (std::size_t at = 0; at < text.size(); at += piece) s.update(std::string_view(text).substr(at, piece));
            EXPECT_EQ(s.finish_hex(), c.whole) << piece;
        }
        EXPECT_EQ(DigestStream(c.kind).finish_hex(), c.empty);
    }
}

}  // namespace
}  // namespace orvalis::core
