#include "crypto/digest.hpp"

#include "crypto/hash.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace orvalis::core {

bool is_hex_digest(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    // Every character is looked at, without a branch on each: a check meets
    // thousands of digests, whose digits and letters fall at random.
    unsigned bad = 0;
    for (const char c : text) {
        const unsigned u = static_cast<unsigned char>(c);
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
    unsigned differ = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) differ |= fold(actual[i]) ^ fold(expected[i]);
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
