/*
 * Reads a whole document into a string: read_document opens it below the root, and
 * read_open_document checks the open descriptor rather than the path, so the checks and the reads
 * concern the same file.
 */
#include "fsutil/document.hpp"

#include "fsutil/fd.hpp"
#include "fsutil/root.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>

namespace orvalis::core {

std::string document_too_large_text(std::uint64_t max_bytes) {
    return fmt::format("file larger than {} bytes", max_bytes);
}

namespace {

std::expected<std::string, OsError> read_open_document(const UniqueFd& fd, std::uint64_t max_bytes) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(OsError::from_errno(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(OsError::from_errno(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(OsError::from_message(kNotRegularText));
    // The stated size refuses a large file early and sizes the buffer; the loop below enforces the
    // bound again, as the file may grow meanwhile.
    const auto stated = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    if (stated > max_bytes) return std::unexpected(OsError::from_message(document_too_large_text(max_bytes)));
    std::string out;
    out.reserve(static_cast<std::size_t>(stated));
    std::array<char, 64 * 1024> buf;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OsError::from_errno(errno));
        }
        if (n == 0) break;
        // out never exceeds max_bytes, so the subtraction cannot wrap: with a limit of 100 and 90
        // bytes held, a read of 20 fails because 20 > 10.
        if (static_cast<std::uint64_t>(n) > max_bytes - out.size())
            return std::unexpected(OsError::from_message(document_too_large_text(max_bytes)));
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
}

// O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the file type can be
// checked; O_NOCTTY keeps a terminal from becoming the controlling one.
constexpr int kDocumentFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

}  // namespace

std::expected<std::string, OsError> read_document(const Root& root, const RelPath& rel, std::uint64_t max_bytes) {
    auto fd = root.open_file(rel, kDocumentFlags);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return read_open_document(*fd, max_bytes);
}

}  // namespace orvalis::core
