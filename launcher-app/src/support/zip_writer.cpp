#include "support/zip_writer.hpp"

#include "errors/os_error.hpp"
#include "fsutil/fd.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cerrno>
#include <memory>

namespace orvalis::app {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

struct Sink {
    int fd = -1;
    int error = 0;  // errno of the first failed write
};

// A failed write is remembered and the rest of the output dropped, while the
// library is told that all went well: a write error inside an entry leaves
// the library unable to release that entry's compressor. The caller reports
// the remembered error once the archive is closed.
la_ssize_t write_callback(struct archive*, void* data, const void* buffer, size_t length) {
    auto* sink = static_cast<Sink*>(data);
    if (sink->error == 0) {
        auto written = core::write_all(sink->fd, std::string_view(static_cast<const char*>(buffer), length));
        if (!written) sink->error = written.error().code();
    }
    return static_cast<la_ssize_t>(length);
}

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

class Writer {
public:
    explicit Writer(int fd) : a_(archive_write_new()) { sink_.fd = fd; }

    std::expected<void, core::CoreError> open() {
        if (!a_) return core::failure(fmt::format(fmt::runtime(kZipIoErrorFormat), core::os_error_text(ENOMEM)));
        if (archive_write_set_format_zip(a_.get()) != ARCHIVE_OK) return fail();
        if (archive_write_set_format_option(a_.get(), "zip", "compression", "deflate") != ARCHIVE_OK) return fail();
        if (archive_write_set_format_option(a_.get(), "zip", "compression-level", "6") != ARCHIVE_OK) return fail();
        // A null value switches the option off: no ZIP64 extra fields even
        // in the local headers, which the writer otherwise adds "in case".
        if (archive_write_set_format_option(a_.get(), "zip", "zip64", nullptr) != ARCHIVE_OK) return fail();
        // No padding of the last block: the file ends with the central directory.
        if (archive_write_set_bytes_in_last_block(a_.get(), 1) != ARCHIVE_OK) return fail();
        if (archive_write_open2(a_.get(), &sink_, nullptr, write_callback, nullptr, nullptr) != ARCHIVE_OK)
            return fail();
        return {};
    }

    std::expected<void, core::CoreError> add(const ZipEntry& entry) {
        std::unique_ptr<struct archive_entry, EntryFree> e(archive_entry_new());
        if (!e) return core::failure(fmt::format(fmt::runtime(kZipIoErrorFormat), core::os_error_text(ENOMEM)));
        archive_entry_set_pathname_utf8(e.get(), entry.name.c_str());
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), 0644);
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(entry.bytes.size()));
        // No modification time: the writer then records the earliest DOS date,
        // 1980-01-01 00:00:00, and an extended-timestamp field without a time.
        // A time given here would go into that field as UTC, and readers
        // prefer it to the DOS date, so the date would move with their zone.
        if (archive_write_header(a_.get(), e.get()) != ARCHIVE_OK) return fail();
        std::string_view rest = entry.bytes;
        while (!rest.empty()) {
            auto piece = rest.substr(0, kChunk);
            la_ssize_t n = archive_write_data(a_.get(), piece.data(), piece.size());
            if (n < 0) return fail();
            if (n == 0) return fail();
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        if (archive_write_finish_entry(a_.get()) != ARCHIVE_OK) return fail();
        return {};
    }

    std::expected<void, core::CoreError> close() {
        if (archive_write_close(a_.get()) != ARCHIVE_OK || sink_.error != 0) return fail();
        return {};
    }

    bool failed() const { return sink_.error != 0; }

private:
    std::unexpected<core::CoreError> fail() const {
        if (sink_.error != 0)
            return core::failure(fmt::format(fmt::runtime(kZipIoErrorFormat), core::os_error_text(sink_.error)));
        const char* text = archive_error_string(a_.get());
        return core::failure(std::string(text != nullptr ? text : "zip writer failed"));
    }

    std::unique_ptr<struct archive, ArchiveFree> a_;
    Sink sink_;
};

}  // namespace

std::expected<void, core::CoreError> write_zip(int fd, const std::vector<ZipEntry>& entries) {
    Writer w(fd);
    if (auto r = w.open(); !r) return r;
    for (const auto& e : entries) {
        if (auto r = w.add(e); !r) return r;
        // Nothing more reaches the file after a failed write.
        if (w.failed()) break;
    }
    return w.close();
}

}  // namespace orvalis::app
