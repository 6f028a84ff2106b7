// Digest texts from documents and files on disk, including planted links.

#include "crypto/digest.hpp"

#include "crypto/hash.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;

TEST(DigestText, Sha256FormIsSixtyFourHexDigitsOfEitherCase) {
    const std::string upper(64, 'A'), lower(64, 'f'), short_one(63, 'a'), long_one(65, 'a'), not_hex(64, 'g');
    std::string mixed(64, '0'), spaced(64, 'a'), nul(64, 'a');
    for (std::size_t i = 32; i < mixed.size(); ++i) mixed[i] = 'F';
    spaced[63] = ' ';
    nul[63] = '\0';
    const std::pair<std::string_view, bool> cases[] = {
        {upper, true},     {lower, true},    {mixed, true},   {"", false},  {short_one, false},
        {long_one, false}, {not_hex, false}, {spaced, false}, {nul, false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(is_sha256_hex(text), ok) << text;
    EXPECT_TRUE(is_sha1_hex(std::string(40, 'b')));
    EXPECT_FALSE(is_sha1_hex(std::string(64, 'b')));
    // Every byte value at every place of either form, and in the last bytes
    // of lengths that are not a multiple of eight.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        for (const std::size_t length : {std::size_t{64}, std::size_t{40}, std::size_t{13}}) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, at % 2 == 0 ? '7' : 'D');
                text[at] = c;
                ASSERT_EQ(is_hex_digest(text, length), hex) << "byte " << b << " at " << at << " of " << length;
            }
        }
    }
}

TEST(DigestText, MatchIsCaseBlindButLengthAndDigitsExact) {
    struct Case {
        const char* actual;
        const char* expected;
        bool same;
    };
    const Case cases[] = {
        {"abcdef", "ABCdef", true},
        {"abcDEF", "ABCdef", true},
        {"abcdef", "abcde", false},
        {"abcd", "abc", false},
        {"a", "", false},
        {"abcdef", "abcdeg", false},
        // Only ASCII letters fold: '[' is not '{' although they differ by the case bit.
        {"[", "{", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(digest_matches(c.actual, c.expected), c.same) << c.actual << " " << c.expected;
    // Every pair of byte values, at each place of a word and in the last
    // bytes of a digest whose length is not a multiple of eight: the same as
    // comparing them with only ASCII letters folded.
    const auto lower = [](int b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; };
    for (const std::size_t at : {std::size_t{40}, std::size_t{41}, std::size_t{42}, std::size_t{43}, std::size_t{44},
                                 std::size_t{45}, std::size_t{46}, std::size_t{47}, std::size_t{66}}) {
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                std::string left(67, 'e'), right(67, 'E');
                left[at] = static_cast<char>(a);
                right[at] = static_cast<char>(b);
                ASSERT_EQ(digest_matches(left, right), lower(a) == lower(b)) << a << " " << b << " at " << at;
            }
        }
    }
}

TEST(DigestOnDisk, OnlyARegularFileItselfWithThatContentMatches) {
    testing::TempDir dir;
    testing::write_file(dir / "real.jar", "agent bytes");
    const std::string sha = sha256_hex("agent bytes");
    std::string upper = sha;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fs::create_symlink(dir / "real.jar", dir / "link.jar");
    fs::create_directory(dir / "folder.jar");
    testing::write_file(dir / "other.jar", "other bytes");

    const std::pair<const char*, bool> cases[] = {
        {"real.jar", true},
        // A link to the very file is no file of ours: it may point anywhere next time.
        {"link.jar", false},
        {"folder.jar", false},
        {"missing.jar", false},
        {"other.jar", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(regular_file_with_sha256(dir / name, sha), ok) << name;
    EXPECT_TRUE(regular_file_with_sha256(dir / "real.jar", upper));
    EXPECT_FALSE(regular_file_with_sha256(dir / "real.jar", ""));
}

}  // namespace
}  // namespace orvalis::core
