#include "runtime/archive_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvalis::core {
namespace {

constexpr std::size_t kCopyBlock = 8 * 1024;

std::expected<void, OsError> write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OsError::from_errno(errno));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

}  // namespace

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

std::expected<void, OsError> copy_entry_data(archive* a, const std::filesystem::path& target, unsigned mode) {
    // A folder of that name makes the open below fail.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT && errno != EISDIR) return std::unexpected(OsError::from_errno(errno));
    ArchiveFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) return std::unexpected(OsError::from_errno(errno));
    char buf[kCopyBlock];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) return std::unexpected(OsError::from_message(archive_error_text(a, "cannot read entry data")));
        if (auto w = write_all(fd.get(), buf, static_cast<std::size_t>(n)); !w) return w;
    }
    if (::close(fd.release()) != 0) return std::unexpected(OsError::from_errno(errno));
    return {};
}

}  // namespace orvalis::core
