#include "testing/zip.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace orvalis::testing {

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries, const ZipOptions& options) {
    std::filesystem::create_directories(path.parent_path());
    archive* a = archive_write_new();
    ASSERT_NE(a, nullptr);
    archive_write_set_format_zip(a);
    if (!options.passphrase.empty()) {
        ASSERT_EQ(archive_write_set_options(a, "zip:encryption=zipcrypt"), ARCHIVE_OK) << archive_error_string(a);
        ASSERT_EQ(archive_write_set_passphrase(a, options.passphrase.c_str()), ARCHIVE_OK);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        const bool dir = !e.name.empty() && e.name.back() == '/';
        archive_entry_set_filetype(entry, dir ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, dir ? 0755 : 0644);
        archive_entry_set_size(entry, dir ? 0 : static_cast<la_int64_t>(e.bytes.size()));
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        if (!dir && !e.bytes.empty())
            ASSERT_EQ(archive_write_data(a, e.bytes.data(), e.bytes.size()), static_cast<la_ssize_t>(e.bytes.size()));
        archive_entry_free(entry);
    }
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
    archive_write_free(a);
}

}  // namespace orvalis::testing
