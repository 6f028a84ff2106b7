/*
 * Unpacks a runtime archive entry by entry, in the order the reader yields them. Each regular
 * entry's name is reduced to a relative path, matched against the manifest's list, checked again
 * as a RelPath and only then written through the rooted layer. The first failure ends the run and
 * leaves the files already written, so the caller has to unpack into a folder it can throw away.
 */
#include "runtime/extract.hpp"

#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "runtime/archive_io.hpp"
#include "text/ascii.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <vector>

namespace orvalis::core {

namespace {

// True for "C:" and for "c:x", false for "ab:c".
bool is_drive(std::string_view component) {
    if (component.size() < 2 || component[1] != ':') return false;
    return ascii_alpha(component[0]);
}

RuntimeError unsafe_name(std::string_view name) { return RuntimeError::archive(unsafe_path_text(name)); }

// Copies the current entry's data into `target` below `dest`, made afresh
// with `mode` below folders made as needed.
std::expected<void, RuntimeError> write_entry(archive* a, const Root& dest, const RelPath& target, unsigned mode) {
    // copy_entry_data makes no folders, so the parents have to exist before it runs.
    if (const auto parent = parent_of(target)) {
        if (auto dirs = dest.make_dirs(*parent); !dirs) return std::unexpected(dirs.error());
    }
    if (auto copied = copy_entry_data(a, dest, target, mode); !copied) return std::unexpected(copied.error());
    return {};
}

ArchiveReader open_reader(ArchiveKind kind) {
    // Only the format asked for is enabled, so an archive of another kind is refused instead of
    // being detected.
    ArchiveReader a(archive_read_new());
    if (!a) return a;
    if (kind == ArchiveKind::Zip) {
        archive_read_support_format_zip_seekable(a.get());
    } else {
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_tar(a.get());
    }
    return a;
}

}  // namespace

std::expected<std::string, CoreError> entry_relative_path(std::string_view name) {
    auto unsafe = [&] { return failure(std::string(name)); };
    if (name.find('\0') != std::string_view::npos) return unsafe();
    // Tested before the split, which drops empty components and would turn "/etc/x" into the
    // harmless-looking "etc/x".
    if (!name.empty() && is_entry_separator(name.front())) return unsafe();
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // `<=` lets an empty name or a trailing separator give one last empty part, which is dropped.
    // Traced: "a/./b\..\c.txt" pushes a, skips ".", pushes b, pops it and pushes c.txt, giving
    // "a/c.txt".
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_entry_separator(name[end])) ++end;
        const auto part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // "a/../../x" fails here at its second "..", although "a/../x" is accepted as "x".
            if (parts.empty()) return unsafe();
            parts.pop_back();
            continue;
        }
        // Tested on every component kept, so "a/C:/b" is refused as well.
        if (is_drive(part)) return unsafe();
        parts.push_back(part);
    }
    std::string rel;
    for (const auto part : parts) {
        if (!rel.empty()) rel += '/';
        rel += part;
    }
    return rel;
}

ArchiveKind archive_kind(std::string_view segment) {
    return segment.ends_with(".zip") ? ArchiveKind::Zip : ArchiveKind::TarGz;
}

std::expected<void, RuntimeError> extract_archive(const Root& from, const RelPath& archive_name, ArchiveKind kind,
                                                  const Root& dest, const ExecutableSet& executables,
                                                  const ExecutableSet* listed) {
    auto opened = from.open_file(archive_name, O_RDONLY | O_NOCTTY);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // Declared before the reader, so the reader is freed first and the descriptor closed after it;
    // archive_read_open_fd does not take the descriptor over.
    ArchiveFd fd(opened->release());
    ArchiveReader a = open_reader(kind);
    if (!a) return std::unexpected(OsError::from_errno(ENOMEM));
    if (archive_read_open_fd(a.get(), fd.get(), kArchiveReadBlock) != ARCHIVE_OK)
        return std::unexpected(RuntimeError::archive(archive_error_text(a.get(), "cannot open the archive")));
    // Without a bidding filter libarchive reads the bytes as they are: a
    // plain tar must not pass for a compressed one.
    if (kind == ArchiveKind::TarGz && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
        return std::unexpected(RuntimeError::archive("not gzip-compressed data"));
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // A warning still yields a usable entry header, so the entry is handled like others.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return std::unexpected(RuntimeError::archive(archive_error_text(a.get(), "cannot read the next entry")));
        const char* raw = entry_name_of(entry);
        if (raw == nullptr) return std::unexpected(RuntimeError::archive("an entry has no name"));
        const std::string_view name(raw);
        // A trailing separator names a folder, but entry_relative_path would drop it, and "lib/"
        // would be written as a file "lib".
        if (kind == ArchiveKind::Zip && !name.empty() && is_entry_separator(name.back())) continue;
        // Folders, links (hard links come as regular entries that name their
        // target), devices and pipes are never made.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) continue;
        // This comes before the manifest lookup, so an unsafe name of a regular entry fails the
        // whole archive even when the entry is not listed.
        auto rel = entry_relative_path(name);
        if (!rel)
            return std::unexpected(
                unsafe_name(kind == ArchiveKind::Zip ? stored_zip_name(fd.get(), name) : std::string(name)));
        // Names such as "." or "a/.." come to nothing.
        if (rel->empty()) continue;
        // An entry the manifest does not name is never unpacked.
        if (listed != nullptr && !listed->contains(*rel)) continue;
        // The relative form of a safe name passes the path check unless it
        // holds control characters, which no runtime file has.
        auto target = checked_relative_path(*rel);
        if (!target)
            return std::unexpected(
                unsafe_name(kind == ArchiveKind::Zip ? stored_zip_name(fd.get(), name) : std::string(name)));
        // The permission bits of a ZIP entry are not consulted. In a tar, 0744 becomes 0755, while
        // 0654 lacks the owner's bit and becomes 0644.
        const bool exec =
            executables.contains(*rel) || (kind == ArchiveKind::TarGz && (archive_entry_perm(entry) & S_IXUSR) != 0);
        // If two entries come to the same path, the later one replaces the earlier, since
        // copy_entry_data removes the old file first.
        if (auto w = write_entry(a.get(), dest, *target, exec ? 0755u : 0644u); !w) return w;
    }
    return {};
}

}  // namespace orvalis::core
