#pragma once

// Digests of many files taken on every core the process may run on: a full
// check reads every byte of a client, which one core cannot keep up with.

#include "errors/os_error.hpp"

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace orvalis::core {

class Root;
class RelPath;

// The most threads one batch of digests uses, however many cores there are.
inline constexpr unsigned kMaxDigestThreads = 16;

// The cores this process may run on (its CPU affinity, so a run held to two
// cores uses two), at least 1 and at most kMaxDigestThreads.
unsigned digest_threads();

enum class DigestKind { Sha1, Sha256 };

// The digest of each file below `root` (lowercase hex) or the error reading
// it, in the order given, taken on up to `threads` threads (this one among
// them); every file is opened through the rooted layer, no link on the way
// or at its name followed. Once `cancel` is set, the file being read ends
// between two blocks and every file left ends unread, each with ECANCELED.
std::vector<std::expected<std::string, OsError>> digest_files(const Root& root, std::span<const RelPath> files,
                                                              DigestKind kind, unsigned threads = digest_threads(),
                                                              const std::atomic<bool>* cancel = nullptr);

}  // namespace orvalis::core
