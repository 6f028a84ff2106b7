#pragma once

// SHA-1, SHA-256 and SHA-512 digests. Digests of files and texts travel as
// lowercase hexadecimal text.

#include "errors/os_error.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace orvalis::core {

class Root;
class RelPath;

// The SHA-256 of what is left to read of the open file `fd`, as 64
// lowercase hex characters, read in 64 KiB blocks; the read error when it
// fails. A set `cancel` is seen before each block: the digest then ends
// with ECANCELED. Stateless, safe on many threads at once.
std::expected<std::string, OsError> sha256_fd(int fd, const std::atomic<bool>* cancel = nullptr);

// The digest of the file at `rel` below `root`, opened through the rooted
// layer (no link on the way or at the file itself is followed). A set
// `cancel` ends the reading as for sha256_fd.
std::expected<std::string, OsError> sha256_file(const Root& root, const RelPath& rel,
                                                const std::atomic<bool>* cancel = nullptr);
std::expected<std::string, OsError> sha1_file(const Root& root, const RelPath& rel,
                                              const std::atomic<bool>* cancel = nullptr);

// The digest of a file outside the data folder whose folder the caller
// trusts (the running executable, a file of the update it unpacked): the
// folder is opened as the root and the file by its name there through the
// same layer, so a link at the name is refused (ELOOP) as below a root.
// Files below the data folder are digested by the rooted form above.
std::expected<std::string, OsError> sha256_file(const std::filesystem::path& path,
                                                const std::atomic<bool>* cancel = nullptr);
std::expected<std::string, OsError> sha1_file(const std::filesystem::path& path,
                                              const std::atomic<bool>* cancel = nullptr);

std::string sha256_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);
std::array<std::uint8_t, 64> sha512(std::string_view bytes);
// HMAC-SHA-256 of `bytes` under `key`.
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::string_view bytes);

// A digest fed piece by piece, for data hashed while it streams past, is
// crypto/digest_stream.hpp's DigestStream.

}  // namespace orvalis::core
