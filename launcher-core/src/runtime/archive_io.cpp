/*
 * Helpers around a libarchive read: one writes the current entry's data into a new file, the
 * others give the reader's error text and an entry's name. stored_zip_name goes round the reader
 * and searches the ZIP's central directory itself, through the same descriptor, for the spelling
 * the archive holds. Its answer goes into error texts, so a directory that cannot be found or read
 * gives back the reader's name and no error.
 */
#include "runtime/archive_io.hpp"

#include "fsutil/root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace orvalis::core {
namespace {

constexpr std::size_t kCopyBlock = 8 * 1024;

// The end-of-central-directory record: signature, then at 12 the directory's
// size and at 16 its offset; it sits in the last 22 + 65535 bytes.
constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kEndSearch = kEndRecord + 0xFFFF;
constexpr std::size_t kCentralHeader = 46;
// A directory larger than this is not read for a name in an error text.
constexpr std::uint64_t kMaxCentralDirectory = 16u << 20;

std::uint32_t le16(const unsigned char* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }
std::uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

// Fills all of `buf` from offset `at` or fails; the end of the file before that counts as a
// failure. pread leaves the descriptor's own position alone, which the archive reader depends on
// while it shares the descriptor.
bool read_at(int fd, std::vector<unsigned char>& buf, off_t at) {
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The central directory's bytes; empty when it cannot be found or read.
std::vector<unsigned char> central_directory(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEndRecord)) return {};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndSearch);
    std::vector<unsigned char> tail(tail_size);
    if (!read_at(fd, tail, static_cast<off_t>(size - tail_size))) return {};
    // Backwards, so the last signature wins, starting where 22 bytes still fit: a tail of 100
    // bytes is tried at 78 first, whose record ends at byte 99. The size check above keeps the
    // subtraction from wrapping.
    for (std::size_t p = tail.size() - kEndRecord + 1; p-- > 0;) {
        if (tail[p] != 'P' || tail[p + 1] != 'K' || tail[p + 2] != 5 || tail[p + 3] != 6) continue;
        const std::uint64_t dir_size = le32(&tail[p + 12]);
        const std::uint64_t dir_offset = le32(&tail[p + 16]);
        // Both terms come from 32-bit fields and are added in 64 bits, so the sum cannot wrap.
        if (dir_size > kMaxCentralDirectory || dir_offset + dir_size > size) return {};
        std::vector<unsigned char> dir(dir_size);
        if (!read_at(fd, dir, static_cast<off_t>(dir_offset))) return {};
        return dir;
    }
    return {};
}

}  // namespace

std::string stored_zip_name(int fd, std::string_view read_name) {
    const std::vector<unsigned char> dir = central_directory(fd);
    for (std::size_t p = 0; p + kCentralHeader <= dir.size();) {
        if (dir[p] != 'P' || dir[p + 1] != 'K' || dir[p + 2] != 1 || dir[p + 3] != 2) break;
        const std::size_t name_size = le16(&dir[p + 28]);
        // Name, extra field and comment follow the 46 fixed bytes: a name of 10, an extra field of
        // 4 and no comment put the next header at p + 60.
        const std::size_t next = p + kCentralHeader + name_size + le16(&dir[p + 30]) + le16(&dir[p + 32]);
        if (p + kCentralHeader + name_size > dir.size()) break;
        const std::string_view stored(reinterpret_cast<const char*>(&dir[p + kCentralHeader]), name_size);
        // The sizes are compared first because std::equal reads `read_name` as far as `stored`
        // reaches.
        if (stored.size() == read_name.size() &&
            std::equal(stored.begin(), stored.end(), read_name.begin(),
                       [](char s, char r) { return s == r || (s == '\\' && r == '/'); }))
            return std::string(stored);
        p = next;
    }
    return std::string(read_name);
}

ArchiveFd::~ArchiveFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::string archive_error_text(archive* a, std::string_view fallback) {
    const char* text = archive_error_string(a);
    return text != nullptr ? std::string(text) : std::string(fallback);
}

const char* entry_name_of(archive_entry* e) {
    if (const char* utf8 = archive_entry_pathname_utf8(e)) return utf8;
    return archive_entry_pathname(e);
}

std::expected<void, OsError> copy_entry_data(archive* a, const Root& dest, const RelPath& target, unsigned mode) {
    // A file (or link) of that name goes first, so the new file gets `mode`;
    // a folder of that name stays and makes the open below fail.
    if (auto gone = dest.remove_file(target); !gone) return gone;
    auto fd = dest.open_file(target, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!fd) return std::unexpected(std::move(fd.error()));
    char buf[kCopyBlock];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n == 0) break;
        // Libarchive's warnings are negative too, so one ends the copy as well; the file then
        // stays behind with what was written so far.
        if (n < 0) return std::unexpected(OsError::from_message(archive_error_text(a, "cannot read entry data")));
        if (auto w = write_all(fd->get(), std::string_view(buf, static_cast<std::size_t>(n))); !w) return w;
    }
    // The close is part of the result, so an error reported only there still fails the copy.
    return fd->close();
}

}  // namespace orvalis::core
