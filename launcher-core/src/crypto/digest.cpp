#include "crypto/digest.hpp"

#include "crypto/hash.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

namespace orvalis::core {

namespace {

// Eight characters at a time, one byte each in a word: each test below adds
// a constant to the low seven bits of every byte, which sets that byte's top
// bit when it is at least a bound, and never carries into the next byte.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kTops = kOnes * 0x80;

std::uint64_t word_at(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The top bit of each byte of `w` that is a hexadecimal digit.
std::uint64_t hex_tops(std::uint64_t w) {
    const std::uint64_t low = w & ~kTops;  // no byte with its top bit set is a digit
    const std::uint64_t folded = low | (kOnes * 0x20);
    const std::uint64_t digit = (low + kOnes * (0x80 - '0')) & ~(low + kOnes * (0x7f - '9'));
    const std::uint64_t letter = (folded + kOnes * (0x80 - 'a')) & ~(folded + kOnes * (0x7f - 'f'));
    return (digit | letter) & ~w & kTops;
}

// `w` with the capital ASCII letters in it made small.
std::uint64_t fold_word(std::uint64_t w) {
    const std::uint64_t low = w & ~kTops;
    const std::uint64_t capital = (low + kOnes * (0x80 - 'A')) & ~(low + kOnes * (0x7f - 'Z')) & ~w & kTops;
    return w | (capital >> 2);
}

}  // namespace

bool is_hex_digest(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    // Every character is looked at, without a branch on each: a check meets
    // thousands of digests, whose digits and letters fall at random.
    std::uint64_t bad = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) bad |= hex_tops(word_at(text.data() + i)) ^ kTops;
    for (; i < text.size(); ++i) {
        const unsigned u = static_cast<unsigned char>(text[i]);
        const bool digit = u - '0' < 10u;
        const bool letter = (u | 0x20u) - 'a' < 6u;  // only A-F and a-f land on a-f
        bad |= static_cast<unsigned>(!(digit || letter));
    }
    return bad == 0;
}

bool digest_matches(std::string_view actual, std::string_view expected) {
    if (actual.size() != expected.size()) return false;
    // Every pair of characters is looked at, as is_hex_digest does; only
    // A-Z fold to a-z.
    const auto fold = [](char c) {
        const unsigned u = static_cast<unsigned char>(c);
        return u | (static_cast<unsigned>(u - 'A' < 26u) << 5);
    };
    std::uint64_t differ = 0;
    std::size_t i = 0;
    for (; i + 8 <= actual.size(); i += 8)
        differ |= fold_word(word_at(actual.data() + i)) ^ fold_word(word_at(expected.data() + i));
    for (; i < actual.size(); ++i) differ |= fold(actual[i]) ^ fold(expected[i]);
    return differ == 0;
}

bool regular_file_with_sha256(const std::filesystem::path& path, std::string_view sha256) {
    if (!is_plain_file(path)) return false;
    auto digest = sha256_file(path);
    return digest && digest_matches(*digest, sha256);
}

bool regular_file_with_sha256(const Root& root, const RelPath& rel, std::string_view sha256, SizeRule size,
                              const std::atomic<bool>* cancel) {
    auto fd = root.open_file(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (!fd || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!size.admits(static_cast<std::uint64_t>(st.st_size))) return false;
    auto digest = sha256_fd(fd->get(), cancel);
    return digest && digest_matches(*digest, sha256);
}

}  // namespace orvalis::core
