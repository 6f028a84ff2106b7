#pragma once

// ZIP archives written at test time (libarchive's writer), for the tests of
// everything that unpacks an archive.

#include <filesystem>
#include <string>
#include <vector>

namespace orvalis::testing {

struct ZipEntry {
    std::string name;   // stored as given; a name ending in "/" is a directory entry
    std::string bytes;  // content of a file entry
};

struct ZipOptions {
    std::string passphrase;  // non-empty: every file entry is encrypted (traditional PKWARE)
};

// Writes the archive; aborts the test on failure.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries, const ZipOptions& options = {});

}  // namespace orvalis::testing
