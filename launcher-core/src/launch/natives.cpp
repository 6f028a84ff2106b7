#include "launch/natives.hpp"

#include "errors/overloaded.hpp"
#include "fsutil/fsutil.hpp"
#include "index/rules.hpp"
#include "runtime/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBlock = 32 * 1024;
constexpr std::size_t kCopyBlock = 8 * 1024;

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string reader_text(archive* a, std::string_view fallback) {
    const char* text = archive_error_string(a);
    return text != nullptr ? std::string(text) : std::string(fallback);
}

const char* entry_name(archive_entry* e) {
    if (const char* utf8 = archive_entry_pathname_utf8(e)) return utf8;
    return archive_entry_pathname(e);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The natives folder, empty: whatever stood there removed first. A link is
// removed itself; remove_all never descends through one.
std::expected<void, NativesError> fresh_folder(const fs::path& dir) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(NativesError::io(OsError(ec)));
    if (fs::exists(st)) {
        if (fs::is_directory(st))
            fs::remove_all(dir, ec);
        else
            fs::remove(dir, ec);
        if (ec) return std::unexpected(NativesError::io(OsError(ec)));
    }
    if (auto made = create_dirs(dir); !made) return std::unexpected(NativesError::io(made.error()));
    return {};
}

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

// The current entry's content into `target`, which replaces any file of that name.
std::expected<void, NativesError> write_entry(archive* a, const fs::path& target) {
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(NativesError::io(OsError::from_errno(errno)));
    Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0) return std::unexpected(NativesError::io(OsError::from_errno(errno)));
    char buf[kCopyBlock];
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0)
            return std::unexpected(NativesError::io(OsError::from_message(reader_text(a, "cannot read entry data"))));
        if (auto w = write_all(fd.get(), buf, static_cast<std::size_t>(n)); !w)
            return std::unexpected(NativesError::io(w.error()));
    }
    if (::close(fd.release()) != 0) return std::unexpected(NativesError::io(OsError::from_errno(errno)));
    return {};
}

std::expected<void, NativesError> extract_jar(const fs::path& jar, const Library& lib, const fs::path& dest) {
    Fd fd(::open(jar.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(NativesError::io(OsError::from_errno(errno)));
    ArchivePtr a(archive_read_new());
    if (!a) return std::unexpected(NativesError::io(OsError::from_errno(ENOMEM)));
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_fd(a.get(), fd.get(), kReadBlock) != ARCHIVE_OK)
        return std::unexpected(NativesError::archive(reader_text(a.get(), "cannot open the archive")));
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return std::unexpected(NativesError::archive(reader_text(a.get(), "cannot read the next entry")));
        const char* raw = entry_name(entry);
        const std::string_view name = raw != nullptr ? std::string_view(raw) : std::string_view();
        if (!name.empty() && is_separator(name.back())) continue;
        if (!entry_relative_path(name))
            return std::unexpected(NativesError::archive(fmt::format(fmt::runtime(kNativesUnsafeEntry), lib.path, name)));
        std::string rel(name);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        if (rel.starts_with("META-INF/")) continue;
        if (lib.natives && native_entry_excluded(rel, *lib.natives)) continue;
        const std::string_view last = std::string_view(rel).substr(rel.rfind('/') + 1);
        if (last.empty() || last == "." || last == "..") continue;
        if (auto w = write_entry(a.get(), dest / fs::path(last)); !w) return w;
    }
    return {};
}

}  // namespace

std::string NativesError::text() const {
    return std::visit(overloaded{
                          [](const Archive& a) { return fmt::format(fmt::runtime(kNativesArchiveDamaged), a.text); },
                          [](const OsError& e) { return fmt::format("io: {}", e.text()); },
                      },
                      kind);
}

std::expected<void, NativesError> extract_natives(const fs::path& data_dir, const VersionBlock& version,
                                                  const PlatformId& platform, const fs::path& natives_dir) {
    if (auto fresh = fresh_folder(natives_dir); !fresh) return fresh;
    for (const Library& lib : version.libraries) {
        if (!lib.natives || !rules_allow(lib.rules, platform)) continue;
        if (auto r = extract_jar(data_dir / fs::path(lib.path), lib, natives_dir); !r) return r;
    }
    return {};
}

}  // namespace orvalis::core
