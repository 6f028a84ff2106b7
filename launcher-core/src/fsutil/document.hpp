#pragma once

// The one reader of the documents the launcher keeps on disk (settings,
// caches, stores): whole, bounded, and only from a regular file.

#include "errors/os_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace orvalis::core {

class Root;
class RelPath;
// The same for `rel` below `root`, opened through the rooted layer: a link on
// the way fails with ELOOP as a link at the name does.
std::expected<std::string, OsError> read_document(const Root& root, const RelPath& rel, std::uint64_t max_bytes);

inline constexpr const char* kNotRegularText = "not a regular file";
// "file larger than {} bytes".
std::string document_too_large_text(std::uint64_t max_bytes);

}  // namespace orvalis::core
