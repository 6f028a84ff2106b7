#pragma once

// Digest texts as documents publish them and files as they lie on disk:
// the one place that says what a well-formed digest is and when two agree.

#include <cstddef>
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

class Root;
class RelPath;
// The same for `rel` below `root`: a link on the way or at the file itself
// does not match.
bool regular_file_with_sha256(const Root& root, const RelPath& rel, std::string_view sha256);

}  // namespace orvalis::core
