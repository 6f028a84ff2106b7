#pragma once

// Writes a whole ZIP archive of in-memory entries into an open file.
//
// Every entry: Deflate at level 6, dated 1980-01-01 00:00:00 (the earliest
// date the ZIP date field holds) in every reader's time zone, a regular file
// with mode 0644, not encrypted, no ZIP64 records in the local or central
// headers, no alignment padding.

#include "errors/errors.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

struct ZipEntry {
    std::string name;
    std::string bytes;
};

// The writer's texts: an I/O cause reads "i/o error: {}" with the system's text.
inline constexpr std::string_view kZipIoErrorFormat = "i/o error: {}";

// Writes the entries in order to `fd` (not closed here). Errors: the I/O
// text above, or the archive library's own text.
std::expected<void, core::CoreError> write_zip(int fd, const std::vector<ZipEntry>& entries);

}  // namespace orvalis::app
