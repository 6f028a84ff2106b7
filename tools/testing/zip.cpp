/*
 * Turns a list of entries into archive items, has the ZIP built in memory and writes it to disk in
 * one go.
 */
#include "testing/zip.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace orvalis::testing {

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries, const ZipOptions& options) {
    std::vector<ArchiveItem> items;
    items.reserve(entries.size());
    // A trailing slash makes a folder and the entry's bytes are ignored; an empty name counts as a
    // file.
    for (const auto& e : entries)
        items.push_back(!e.name.empty() && e.name.back() == '/' ? ArchiveItem::folder(e.name)
                                                                : ArchiveItem::file(e.name, e.bytes));
    const std::string bytes = build_archive(ArchiveFormat::Zip, items, options);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // ASSERT_TRUE returns from the function it stands in, so this one must stay void.
    ASSERT_TRUE(out) << "cannot write " << path;
}

}  // namespace orvalis::testing
