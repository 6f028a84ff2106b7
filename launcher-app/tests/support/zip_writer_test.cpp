/*
 * Checks write_zip by writing archives to temporary files and reading them back by two routes, the
 * header parser and the `unzip` program. The main test repeats this under several time zones,
 * which TimeZone sets for the whole process and undoes on leaving scope. The failure tests pass
 * write_zip a descriptor that cannot take the data and compare the exact error text.
 */
#include "support/zip_writer.hpp"

#include "support/zip_inspect.hpp"
#include "testing/core_error.hpp"
#include "testing/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace orvalis::app {
namespace {

using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using testing::inspect_zip;
using testing::unzip_entry;

// A DOS date keeps the years since 1980 from bit 9, the month from bit 5 and the day below, so
// this is 0 + 32 + 1 = 33.
constexpr std::uint16_t kDosDate19800101 = (0 << 9) | (1 << 5) | 1;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kExtendedTimestampId = 0x5455;

// Sets TZ for one test and puts the previous value back.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set, so the destructor removes the variable instead of leaving it as
    // an empty string.
    std::optional<std::string> old_;
};

std::expected<void, std::string> write_to(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(std::string("open failed"));
    // The descriptor is closed before the result is examined, so a failed write releases it too.
    auto r = write_zip(fd, entries);
    ::close(fd);
    if (!r) return std::unexpected(core::error_text(r.error()));
    return {};
}

// Gives the same text on every run, from a generator whose unsigned arithmetic wraps. A letter out
// of 26 carries under 5 bits of its 8, which leaves deflate room to get below the 70% expected
// later.
std::string big_text(std::size_t n) {
    std::string s;
    s.reserve(n);
    unsigned x = 12345;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>('a' + (x >> 16) % 26));
        if ((x >> 8) % 17 == 0) s.push_back('\n');
    }
    // A letter and a newline can be added in one round, overshooting n by one.
    s.resize(n);
    return s;
}

TEST(ZipWriter, EveryEntryIsDeflatedDatedTheZipEpochInAnyTimeZoneWithMode0644AndNoZip64) {
    const std::vector<ZipEntry> entries = {
        {"system.json", "{\n  \"a\": \"é\"\n}"}, {"launcher.log", ""}, {"latest.log", big_text(300000)}};
    // POSIX zone strings count westward, so XST-14 is 14 hours ahead of UTC and YST11 is 11
    // behind. Midnight UTC on 1 January 1980 is 13:00 on 31 December 1979 in YST11, before the
    // earliest DOS date, so a conversion through local time would show up here.
    for (const char* tz : {"UTC0", "XST-14", "YST11", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "America/New_York"}) {
        SCOPED_TRACE(tz);
        TimeZone zone(tz);
        TempDir tmp;
        const auto zip = tmp / "a.zip";
        ASSERT_TRUE(write_to(zip, entries));

        const auto layout = inspect_zip(read_file_text(zip));
        ASSERT_EQ(layout.fault, "");
        EXPECT_TRUE(layout.ends_with_end_record);
        EXPECT_FALSE(layout.zip64_end_records);
        ASSERT_EQ(layout.entries.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = layout.entries[i];
            SCOPED_TRACE(e.name);
            EXPECT_EQ(e.name, entries[i].name);
            // Both copies are checked because a reader may take its values from either header.
            for (const auto* h : {&e.central, &e.local}) {
                EXPECT_EQ(h->method, 8);
                EXPECT_EQ(h->time, 0);
                EXPECT_EQ(h->date, kDosDate19800101);
                // Bit 0 marks encryption and bit 6 strong encryption; bits 1 and 2, tested next,
                // record the deflate option and are both clear for normal.
                EXPECT_EQ(h->flags & 0x41, 0) << "encrypted";
                EXPECT_EQ(h->flags & 0x06, 0) << "deflate option other than normal (level 6)";
                ASSERT_EQ(h->extra_ids.size(), h->extra_data.size());
                for (std::size_t x = 0; x < h->extra_ids.size(); ++x) {
                    EXPECT_NE(h->extra_ids[x], kZip64ExtraId);
                    // An extended timestamp with a time would override the DOS date in readers.
                    if (h->extra_ids[x] == kExtendedTimestampId) {
                        // The first byte holds flags for the times that follow, so a single zero
                        // byte carries none.
                        EXPECT_EQ(h->extra_data[x], std::string(1, '\0')) << "a time in the extended timestamp";
                    }
                }
            }
            // All ones in a 32-bit size field would send readers to a ZIP64 extra field for the
            // real size.
            EXPECT_NE(e.central.compressed, 0xFFFFFFFFu);
            EXPECT_EQ(e.central.uncompressed, entries[i].bytes.size());
            // The high byte names the host system, and 3 makes readers take the upper half of
            // external as a Unix mode: 0100000 for a regular file plus 0644.
            EXPECT_EQ(e.made_by >> 8, 3) << "Unix attributes";
            EXPECT_EQ(e.external >> 16, 0100644u);
            EXPECT_EQ(unzip_entry(zip, e.name), entries[i].bytes);
        }
        // Deflate at the default level actually compresses the text.
        EXPECT_LT(layout.entries[2].central.compressed, 300000u * 7 / 10);
        // Info-ZIP reads the listing the same way: date and mode.
        const std::string listing = testing::command_output("unzip -Z '" + zip.string() + "'");
        EXPECT_NE(listing.find("-rw-r--r--"), std::string::npos) << listing;
        EXPECT_NE(listing.find("80-Jan-01 00:00"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("zip64"), std::string::npos) << listing;
        EXPECT_EQ(testing::command_output("unzip -tq '" + zip.string() + "'").rfind("No errors detected", 0), 0u);
        // Read back in other zones, every entry still shows the ZIP epoch.
        for (const char* reader_tz : {"UTC", "Asia/Tokyo"}) {
            // TZ in front of the command applies to that command alone and overrides the zone set
            // for this round.
            const std::string listed =
                testing::command_output("TZ=" + std::string(reader_tz) + " unzip -l '" + zip.string() + "'");
            for (const auto& e : entries)
                EXPECT_NE(listed.find("1980-01-01 00:00   " + e.name + "\n"), std::string::npos)
                    << reader_tz << ": " << listed;
        }
    }
}

TEST(ZipWriter, AnEmptyListIsAnEmptyArchive) {
    TempDir tmp;
    ASSERT_TRUE(write_to(tmp / "e.zip", {}));
    const auto layout = inspect_zip(read_file_text(tmp / "e.zip"));
    EXPECT_EQ(layout.fault, "");
    EXPECT_TRUE(layout.entries.empty());
}

TEST(ZipWriter, AFailingWriteAnswersTheSystemsTextAsAnIoError) {
    TempDir tmp;
    // The file is created but opened for reading only, so writing to the descriptor fails with
    // EBADF, error 9 on Linux.
    int fd = ::open((tmp / "ro.zip").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    auto r = write_zip(fd, {{"a.txt", big_text(200000)}});
    ::close(fd);
    ASSERT_FALSE(r);
    EXPECT_EQ(core::error_text(r.error()), "i/o error: Bad file descriptor (os error 9)");
}

TEST(ZipWriter, AFileSizeLimitIsReportedAsAnIoError) {
    TempDir tmp;
    int fd = ::open((tmp / "big.zip").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // By default SIGXFSZ ends the process; once it is ignored, the write past the limit fails with
    // EFBIG instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Lowering just the soft limit lets the process raise it again without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit covers the whole process, so it is lifted before the expectations run.
    auto r = write_zip(fd, {{"a.txt", big_text(2000000)}});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ::close(fd);
    ASSERT_FALSE(r);
    EXPECT_EQ(core::error_text(r.error()), "i/o error: File too large (os error 27)");
}

}  // namespace
}  // namespace orvalis::app
