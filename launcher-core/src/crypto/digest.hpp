#pragma once

// Digest texts as documents publish them and files as they lie on disk:
// the one place that says what a well-formed digest is and when two agree.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orvalis::core {

// Exactly `length` hexadecimal digits, upper- or lowercase.
bool is_hex_digest(std::string_view text, std::size_t length);
inline bool is_sha256_hex(std::string_view text) { return is_hex_digest(text, 64); }
inline bool is_sha1_hex(std::string_view text) { return is_hex_digest(text, 40); }

// Same length and equal with ASCII letters compared without regard to case.
// Says nothing about the form: a caller that must refuse a malformed
// published digest checks it with is_sha256_hex first.
bool digest_matches(std::string_view actual, std::string_view expected);

// Whether a regular file itself (not a link, not a folder) stands at `path`
// and its SHA-256 is `sha256`; a file that cannot be read does not match.
bool regular_file_with_sha256(const std::filesystem::path& path, std::string_view sha256);

// The length a file must have to be worth reading: the listed size, or at
// most a bound where no document lists one. A file of any other length is
// wrong without a byte of it being read.
struct SizeRule {
    std::uint64_t bytes = 0;
    bool exact = true;
    static SizeRule exactly(std::uint64_t n) { return {n, true}; }
    static SizeRule at_most(std::uint64_t n) { return {n, false}; }
    bool admits(std::uint64_t n) const { return exact ? n == bytes : n <= bytes; }
};

class Root;
class RelPath;
// The same for `rel` below `root`, when its length fits `size`: a link on
// the way or at the file itself does not match, nor does one whose reading
// a set `cancel` ended.
bool regular_file_with_sha256(const Root& root, const RelPath& rel, std::string_view sha256, SizeRule size,
                              const std::atomic<bool>* cancel = nullptr);

}  // namespace orvalis::core
