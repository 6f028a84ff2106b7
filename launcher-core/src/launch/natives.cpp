/*
 * Unpacks the native libraries of a version into the game's "natives" folder, which is emptied
 * first so that nothing from an earlier start remains. extract_natives picks the libraries whose
 * rules allow the platform, and extract_jar walks each jar entry by entry, checks the stored name
 * and writes the file under its last name part alone. Files are reached through Root handles for
 * the data and game folders. The first error ends the work and leaves what was already written.
 */
#include "launch/natives.hpp"

#include "errors/overloaded.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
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

std::unexpected<NativesError> io_fail(OsError e) { return std::unexpected(NativesError::io(std::move(e))); }

// The natives folder, empty: whatever stood there removed first (a link as
// the link itself, nothing followed out of it).
std::expected<Root, NativesError> fresh_folder(const Root& game_dir, const RelPath& name) {
    // The order is fixed: remove, create, then open. The handle returned therefore belongs to the
    // new folder and not to what stood there before.
    if (auto gone = game_dir.remove(name); !gone) return io_fail(std::move(gone.error()));
    if (auto made = game_dir.make_dirs(name); !made) return io_fail(std::move(made.error()));
    auto dir = game_dir.sub(name);
    if (!dir) return io_fail(std::move(dir.error()));
    return std::move(*dir);
}

// The current entry's content into `target`, which replaces any file of that name.
std::expected<void, NativesError> write_entry(archive* a, const Root& dest, const RelPath& target) {
    // Reads from the archive's current position, so it must run before the next header is fetched.
    if (auto copied = copy_entry_data(a, dest, target, 0644); !copied) return io_fail(std::move(copied.error()));
    return {};
}

std::expected<void, NativesError> extract_jar(const Root& data, const Library& lib, const Root& dest) {
    auto jar = checked_relative_path(lib.path);
    if (!jar) return io_fail(OsError::from_message(error_text(jar.error())));
    auto opened = data.open_file(*jar, O_RDONLY | O_NOCTTY);
    if (!opened) return io_fail(std::move(opened.error()));
    // Declared before the reader, hence destroyed after it: libarchive does not close a descriptor
    // given to archive_read_open_fd, and it must stay open while the reader exists.
    ArchiveFd fd(opened->release());
    ArchiveReader a(archive_read_new());
    if (!a) return std::unexpected(NativesError::io(OsError::from_errno(ENOMEM)));
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_fd(a.get(), fd.get(), kArchiveReadBlock) != ARCHIVE_OK)
        return std::unexpected(NativesError::archive(archive_error_text(a.get(), "cannot open the archive")));
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // A warning still leaves a usable entry, so reading goes on.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return std::unexpected(NativesError::archive(archive_error_text(a.get(), "cannot read the next entry")));
        const char* raw = entry_name_of(entry);
        const std::string_view name = raw != nullptr ? std::string_view(raw) : std::string_view();
        if (!name.empty() && is_entry_separator(name.back())) continue;
        // Checked before the filters below, so one bad name fails the jar even if its entry would
        // have been skipped.
        if (!entry_relative_path(name))
            return std::unexpected(NativesError::archive(
                fmt::format(fmt::runtime(kNativesUnsafeEntry), lib.path, stored_zip_name(fd.get(), name))));
        std::string rel(name);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        if (rel.starts_with("META-INF/")) continue;
        // The exclusion sees the full path with '/', not the shortened name.
        if (lib.natives && native_entry_excluded(rel, *lib.natives)) continue;
        // Folders are dropped: "linux/x64/liba.so" is written as "liba.so". Without a '/', rfind
        // gives npos, and npos + 1 wraps to 0, which keeps the whole name. Of two entries with the
        // same last part the later one wins.
        const std::string_view last = std::string_view(rel).substr(rel.rfind('/') + 1);
        if (last.empty() || last == "." || last == "..") continue;
        auto target = checked_relative_path(last);
        if (!target)
            return std::unexpected(NativesError::archive(
                fmt::format(fmt::runtime(kNativesUnsafeEntry), lib.path, stored_zip_name(fd.get(), name))));
        if (auto w = write_entry(a.get(), dest, *target); !w) return w;
    }
    return {};
}

}  // namespace

std::string NativesError::text() const {
    return std::visit(overloaded{
                          [](const Archive& a) { return fmt::format(fmt::runtime(kNativesArchiveDamaged), a.text); },
                          [](const OsError& e) { return io_error_text(e); },
                      },
                      kind);
}

std::expected<void, NativesError> extract_natives(const Root& data, const VersionBlock& version,
                                                  const PlatformId& platform, const Root& game_dir) {
    static const RelPath kNatives = fixed_path("natives");
    // Happens even when no library has natives, so the folder exists after every successful call.
    auto natives = fresh_folder(game_dir, kNatives);
    if (!natives) return std::unexpected(std::move(natives.error()));
    for (const Library& lib : version.libraries) {
        if (!lib.natives || !rules_allow(lib.rules, platform)) continue;
        if (auto r = extract_jar(data, lib, *natives); !r) return r;
    }
    return {};
}

}  // namespace orvalis::core
