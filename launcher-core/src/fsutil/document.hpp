#pragma once

// The one reader of the documents the launcher keeps on disk (settings,
// caches, stores): whole, bounded, and only from a regular file.

#include "errors/os_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace orvalis::core {

// The bytes of the regular file at `path`, at most `max_bytes` of them.
// The file is opened without blocking and without following a link at its
// own name, and its kind is taken from the open descriptor, so nothing but
// a regular file is read: a link there fails with the system's ELOOP text,
// a folder with EISDIR's, a FIFO, a device or a socket with
// `kNotRegularText`, and a file longer than the bound (a sparse one
// included) is refused before it is read (`document_too_large_text`).
// A file that grows past the bound while it is read is refused the same way.
std::expected<std::string, OsError> read_document(const std::filesystem::path& path, std::uint64_t max_bytes);

class Root;
class RelPath;
// The same for `rel` below `root`, opened through the rooted layer: a link on
// the way fails with ELOOP as a link at the name does.
std::expected<std::string, OsError> read_document(const Root& root, const RelPath& rel, std::uint64_t max_bytes);

inline constexpr const char* kNotRegularText = "not a regular file";
// "file larger than {} bytes".
std::string document_too_large_text(std::uint64_t max_bytes);

}  // namespace orvalis::core
