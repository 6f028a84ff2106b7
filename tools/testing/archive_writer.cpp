/*
 * Builds tar, gzipped tar and zip archives in memory for tests, using libarchive, and makes
 * repeatable filler bytes for their contents. build_archive sets up the writer, sends each item
 * through it in the given order, and collects the output in a string through the append callback.
 * Failures in the checked steps are reported to GoogleTest without stopping the build.
 */
#include "testing/archive_writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvalis::testing {

namespace {

// Returning `n` tells libarchive that the whole block was taken; a smaller count would make it
// offer the rest again.
la_ssize_t append(archive*, void* out, const void* buf, size_t n) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
}

// libarchive's codes fall as they get worse, so this lets ARCHIVE_OK and ARCHIVE_WARN pass and
// reports the failed and fatal ones.
void check(archive* a, int r, std::string_view what) {
    if (r < ARCHIVE_WARN) ADD_FAILURE() << what << ": " << (archive_error_string(a) ? archive_error_string(a) : "?");
}

}  // namespace

std::string build_archive(ArchiveFormat format, const std::vector<ArchiveItem>& items, const ArchiveOptions& options) {
    std::string out;
    archive* a = archive_write_new();
    switch (format) {
        case ArchiveFormat::TarGz:
            archive_write_add_filter_gzip(a);
            archive_write_set_format_pax_restricted(a);
            break;
        case ArchiveFormat::Tar: archive_write_set_format_pax_restricted(a); break;
        case ArchiveFormat::Zip:
            archive_write_set_format_zip(a);
            archive_write_set_options(a, "zip:compression=deflate");
            break;
    }
    // The options address the zip writer, so a passphrase belongs with ArchiveFormat::Zip.
    if (!options.passphrase.empty()) {
        check(a, archive_write_set_options(a, "zip:encryption=zipcrypt"), "encryption");
        check(a, archive_write_set_passphrase(a, options.passphrase.c_str()), "passphrase");
    }
    // No padding to a 10 KiB record: the sizes stay small and exact.
    archive_write_set_bytes_in_last_block(a, 1);
    check(a, archive_write_open(a, &out, nullptr, append, nullptr), "open");
    for (const auto& item : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, item.name.c_str());
        // A fixed time keeps the bytes independent of the clock.
        archive_entry_set_mtime(e, 1700000000, 0);
        switch (item.kind) {
            case ArchiveItem::Kind::File:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_perm(e, item.mode);
                archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
                break;
            case ArchiveItem::Kind::Folder:
                archive_entry_set_filetype(e, AE_IFDIR);
                archive_entry_set_perm(e, item.mode);
                archive_entry_set_size(e, 0);
                break;
            case ArchiveItem::Kind::Symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_perm(e, item.mode);
                archive_entry_set_symlink(e, item.target.c_str());
                archive_entry_set_size(e, 0);
                break;
            // A hard link is a regular file entry with a link target; its size is 0 because no
            // data follows.
            case ArchiveItem::Kind::Hardlink:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_perm(e, item.mode);
                archive_entry_set_hardlink(e, item.target.c_str());
                archive_entry_set_size(e, 0);
                break;
        }
        check(a, archive_write_header(a, e), "header " + item.name);
        if (item.kind == ArchiveItem::Kind::File && !item.data.empty())
            archive_write_data(a, item.data.data(), item.data.size());
        archive_entry_free(e);
    }
    // Closing writes the archive's end through append, so `out` is complete only after this.
    check(a, archive_write_close(a), "close");
    archive_write_free(a);
    return out;
}

// A xorshift generator: the same seed gives the same bytes, which compress badly. A state of 0
// would stay 0 for good, so seed 0 is replaced by 1 and both give the same output. From 1 the
// state becomes 0x2001, 0x2041, then 0x40822041, whose low byte 0x41 is the first character.
std::string noise(std::size_t n, std::uint64_t seed) {
    std::string out(n, '\0');
    std::uint64_t x = seed == 0 ? 1 : seed;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return out;
}

}  // namespace orvalis::testing
