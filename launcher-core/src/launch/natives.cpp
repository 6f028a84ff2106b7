#include "launch/natives.hpp"

#include "errors/overloaded.hpp"
#include "fsutil/fsutil.hpp"
#include "index/rules.hpp"
#include "runtime/archive_io.hpp"
#include "runtime/extract.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;

// The natives folder, empty: whatever stood there removed first. A link is
// removed itself; remove_all never descends through one.
std::expected<void, NativesError> fresh_folder(const fs::path& dir) {
    if (auto gone = remove_entry(dir); !gone) return std::unexpected(NativesError::io(gone.error()));
    if (auto made = create_dirs(dir); !made) return std::unexpected(NativesError::io(made.error()));
    return {};
}

// The current entry's content into `target`, which replaces any file of that name.
std::expected<void, NativesError> write_entry(archive* a, const fs::path& target) {
    if (auto copied = copy_entry_data(a, target, 0644); !copied)
        return std::unexpected(NativesError::io(copied.error()));
    return {};
}

std::expected<void, NativesError> extract_jar(const fs::path& jar, const Library& lib, const fs::path& dest) {
    ArchiveFd fd(::open(jar.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(NativesError::io(OsError::from_errno(errno)));
    ArchiveReader a(archive_read_new());
    if (!a) return std::unexpected(NativesError::io(OsError::from_errno(ENOMEM)));
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_fd(a.get(), fd.get(), kArchiveReadBlock) != ARCHIVE_OK)
        return std::unexpected(NativesError::archive(archive_error_text(a.get(), "cannot open the archive")));
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return std::unexpected(NativesError::archive(archive_error_text(a.get(), "cannot read the next entry")));
        const char* raw = entry_name_of(entry);
        const std::string_view name = raw != nullptr ? std::string_view(raw) : std::string_view();
        if (!name.empty() && is_entry_separator(name.back())) continue;
        if (!entry_relative_path(name))
            return std::unexpected(NativesError::archive(
                fmt::format(fmt::runtime(kNativesUnsafeEntry), lib.path, stored_zip_name(fd.get(), name))));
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
