#pragma once

// ZIP files written at test time, for the tests of everything that unpacks an
// archive from disk: the entries are made by build_archive.

#include "testing/archive_writer.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace orvalis::testing {

struct ZipEntry {
    std::string name;   // stored as given; a name ending in "/" is a directory entry
    std::string bytes;  // content of a file entry
};

using ZipOptions = ArchiveOptions;

// Writes the archive; aborts the test on failure.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries, const ZipOptions& options = {});

}  // namespace orvalis::testing
