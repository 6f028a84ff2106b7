#include "update/download.hpp"

#include "crypto/digest.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "fsutil/tree.hpp"
#include "text/ascii.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameBytes = 255;
// The downloader writes the archive through "<name>.part" first.
constexpr std::size_t kPartSuffixBytes = 5;

// One plain file name: not empty, no separator, NUL or control character.
bool plain_version(std::string_view v) {
    if (v.empty()) return false;
    for (unsigned char c : v)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

UpdateError io_error(int err) { return UpdateError(OsError::from_errno(err)); }

constexpr std::string_view kUnpackFolderLost = "папка распаковки {} пропала или потеряла метку";

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string archive_text(archive* a) {
    const char* s = archive_error_string(a);
    return s != nullptr ? std::string(s) : std::string("ошибка чтения zip");
}

// An unpack folder of an earlier run is replaced, and an empty one (left by a
// removal cut short after its marker went) is taken over; anything else at
// the path stays. Answers the folder, marked, as a root of its own.
std::expected<Root, UpdateError> fresh_unpack_dir(const Root& exe_dir, const RelPath& name) {
    const fs::path dir = exe_dir.at(name);
    auto state = marked_state(dir, kUnpackMarker);
    if (!state) return std::unexpected(UpdateError(std::move(state.error())));
    switch (*state) {
        case MarkedState::Foreign: return std::unexpected(io_error(EEXIST));
        case MarkedState::Marked:
            if (auto removed = remove_marked_tree(dir, kUnpackMarker); !removed)
                return std::unexpected(UpdateError(std::move(removed.error())));
            break;
        case MarkedState::Absent:
        case MarkedState::Empty: break;
    }
    if (auto made = exe_dir.make_dirs(name); !made) return std::unexpected(UpdateError(std::move(made.error())));
    auto folder = exe_dir.sub(name);
    if (!folder) return std::unexpected(UpdateError(std::move(folder.error())));
    auto marker = folder->open_file(fixed_path(kUnpackMarker), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!marker) return std::unexpected(UpdateError(std::move(marker.error())));
    return std::move(*folder);
}

std::expected<void, UpdateError> still_marked(const Root& folder) {
    const fs::path& dir = folder.path();
    struct stat st {};
    struct stat named {};
    const bool marked = ::fstatat(folder.fd(), std::string(kUnpackMarker).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISREG(st.st_mode);
    struct stat held {};
    const bool same = ::fstat(folder.fd(), &held) == 0 && ::lstat(dir.c_str(), &named) == 0 &&
                      held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    if (marked && same) return {};
    return std::unexpected(
        UpdateError(OsError::from_message(fmt::format(fmt::runtime(kUnpackFolderLost), dir.string()))));
}

std::expected<void, UpdateError> write_entry(archive* a, const Root& folder, const RelPath& target) {
    if (const auto parent = parent_of(target)) {
        if (auto made = folder.make_dirs(*parent); !made) return std::unexpected(UpdateError(std::move(made.error())));
    }
    auto out = folder.open_file(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!out) return std::unexpected(UpdateError(std::move(out.error())));
    std::array<char, 64 * 1024> buf;
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0) return std::unexpected(UpdateError(OsError::from_message(archive_text(a))));
        if (auto w = write_all(out->get(), std::string_view(buf.data(), static_cast<std::size_t>(n))); !w)
            return std::unexpected(UpdateError(std::move(w.error())));
    }
    if (auto closed = out->close(); !closed) return std::unexpected(UpdateError(std::move(closed.error())));
    return {};
}

// An entry name's path: "/" and "\" separate, empty parts and "." go, ".."
// climbs one level; `climbs_out` when a ".." climbs above the top.
struct EntryParts {
    std::vector<std::string_view> parts;
    bool climbs_out = false;
};

EntryParts entry_parts(std::string_view name) {
    EntryParts out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const auto part = name.substr(start, end - start);
        if (part == "..") {
            if (out.parts.empty()) out.climbs_out = true;
            else out.parts.pop_back();
        } else if (!part.empty() && part != ".") {
            out.parts.push_back(part);
        }
        start = end + 1;
    }
    return out;
}

// A safe entry name as the path it stands for below the folder. None when it
// names nothing or holds what no path of ours may (control characters).
std::optional<std::expected<RelPath, CoreError>> entry_path(std::string_view name) {
    const auto parts = entry_parts(name).parts;
    if (parts.empty()) return std::nullopt;
    std::string text;
    for (const auto part : parts) {
        if (!text.empty()) text.push_back('/');
        text.append(part);
    }
    return checked_relative_path(text);
}

// The entry's name as the archive stores it. The reader hands names over
// with every "\\" turned into "/", so the stored bytes are read back from the
// entry's local header: it starts where the reader's position was, past the
// previous entry's data descriptor when there is one. The stored bytes are
// used only when they are that same name.
std::string stored_name(archive* a, int fd, std::string_view read_name) {
    constexpr std::size_t kLocalHeader = 30;
    constexpr std::size_t kDescriptorRoom = 64;
    const la_int64_t at = archive_read_header_position(a);
    std::array<unsigned char, kDescriptorRoom + kLocalHeader> head{};
    const ssize_t got = at < 0 ? -1 : ::pread(fd, head.data(), head.size(), static_cast<off_t>(at));
    for (std::size_t p = 0; got > 0 && p + kLocalHeader <= static_cast<std::size_t>(got); ++p) {
        if (head[p] != 'P' || head[p + 1] != 'K' || head[p + 2] != 3 || head[p + 3] != 4) continue;
        const std::size_t size = head[p + 26] | static_cast<std::size_t>(head[p + 27]) << 8;
        if (size != read_name.size()) break;
        std::string raw(size, '\0');
        const off_t name_at = static_cast<off_t>(at) + static_cast<off_t>(p + kLocalHeader);
        if (::pread(fd, raw.data(), size, name_at) != static_cast<ssize_t>(size)) break;
        for (std::size_t i = 0; i < size; ++i)
            if ((raw[i] == '\\' ? '/' : raw[i]) != read_name[i]) return std::string(read_name);
        return raw;
    }
    return std::string(read_name);
}

}  // namespace

bool is_safe_entry_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    if (name.empty()) return true;
    if (name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && ascii_alpha(name.front()) && name[1] == ':') return false;
    return !entry_parts(name).climbs_out;
}

std::expected<UpdatePlan, UpdateError> plan_update(const LauncherLatest& latest, const PlatformId& platform,
                                                   const fs::path& exe_dir) {
    UpdatePlan plan;
    plan.key = platform_key(platform.os, platform.arch);
    auto entry = latest.platforms.find(plan.key);
    if (entry == latest.platforms.end()) return std::unexpected(UpdateError::NoPlatform{plan.key});
    plan.artifact = entry->second;
    if (!is_sha256_hex(plan.artifact.sha256))
        return std::unexpected(UpdateError::Schema{fmt::format("sha256 сборки {} — не 64 hex-символа", plan.key)});
    if (plan.artifact.binary_sha256 && !is_sha256_hex(*plan.artifact.binary_sha256))
        return std::unexpected(
            UpdateError::Schema{fmt::format("binarySha256 сборки {} — не 64 hex-символа", plan.key)});
    const std::string folder = "app-" + latest.version;
    const std::string archive_name = folder + ".zip.part";
    if (!plain_version(latest.version) || archive_name.size() + kPartSuffixBytes > kMaxNameBytes)
        return std::unexpected(UpdateError::Schema{unsafe_path_text(folder)});
    plan.archive = exe_dir / archive_name;
    plan.unpack_dir = exe_dir / folder;
    return plan;
}

std::expected<void, UpdateError> unpack_update(const fs::path& archive_path, const fs::path& unpack_dir) {
    // Both names stand in the executable's folder, which is the root.
    auto exe_dir = Root::open(unpack_dir.parent_path());
    if (!exe_dir) return std::unexpected(UpdateError(std::move(exe_dir.error())));
    auto folder_name = checked_relative_path(unpack_dir.filename().string());
    auto archive_name = checked_relative_path(archive_path.filename().string());
    if (!folder_name || !archive_name || archive_path.parent_path() != unpack_dir.parent_path())
        return std::unexpected(io_error(EINVAL));
    // The folder as it is now, marker and all: each entry is written only
    // while this very folder still holds its marker, so an unpack whose
    // folder went away never makes the folder again without one.
    auto folder = fresh_unpack_dir(*exe_dir, *folder_name);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto in = exe_dir->open_file(*archive_name, O_RDONLY | O_NOCTTY);
    if (!in) return std::unexpected(UpdateError(std::move(in.error())));
    ArchivePtr a(archive_read_new());
    if (!a) return std::unexpected(UpdateError(UpdateError::Archive{"zip reader not available"}));
    archive_read_support_format_zip(a.get());
    if (archive_read_open_fd(a.get(), in->get(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(UpdateError::Archive{archive_text(a.get())});
    for (;;) {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return std::unexpected(UpdateError::Archive{archive_text(a.get())});
        const char* raw = archive_entry_pathname_utf8(entry);
        if (raw == nullptr) raw = archive_entry_pathname(entry);
        if (raw == nullptr) return std::unexpected(UpdateError::Archive{"имя записи архива не читается"});
        const std::string_view name(raw);
        const auto type = archive_entry_filetype(entry);
        if (name.ends_with('/') || name.ends_with('\\') || type == AE_IFDIR) continue;
        if (!is_safe_entry_name(name))
            return std::unexpected(UpdateError::Archive{unsafe_path_text(stored_name(a.get(), in->get(), name))});
        // A link, a FIFO or a device has no bytes to install: it is left out,
        // so it can never stand in for the executable as an empty file.
        if (type != AE_IFREG) continue;
        if (archive_entry_is_encrypted(entry))
            return std::unexpected(UpdateError::Archive{fmt::format("запись {} зашифрована", name)});
        auto target = entry_path(name);
        if (!target) continue;
        if (!*target)
            return std::unexpected(UpdateError::Archive{unsafe_path_text(stored_name(a.get(), in->get(), name))});
        if (auto kept = still_marked(*folder); !kept) return kept;
        if (auto w = write_entry(a.get(), *folder, **target); !w) return w;
    }
    // The archive goes while the reader still holds it; it is closed afterwards.
    (void)exe_dir->remove_file(*archive_name);
    return {};
}

std::expected<fs::path, UpdateError> download_update(const LauncherLatest& latest, const PlatformId& platform,
                                                     const fs::path& exe_dir, const Downloader& downloader,
                                                     const ProgressSink& progress) {
    auto plan = plan_update(latest, platform, exe_dir);
    if (!plan) return std::unexpected(std::move(plan.error()));
    // The archive lands in the executable's folder, opened once for it.
    auto folder = Root::open(exe_dir);
    if (!folder) return std::unexpected(UpdateError(std::move(folder.error())));
    const DownloadJob job{.url = plan->artifact.url,
                          .sha256 = plan->artifact.sha256,
                          .sha1 = "",
                          .size = plan->artifact.size,
                          .root = &*folder,
                          .place = fixed_path(plan->archive.filename().string())};
    const std::atomic<bool> never_cancelled{false};
    if (auto got = download_all(downloader, std::span(&job, 1), 1, progress, never_cancelled); !got)
        return std::unexpected(UpdateError(std::move(got.error())));
    if (auto unpacked = unpack_update(plan->archive, plan->unpack_dir); !unpacked)
        return std::unexpected(std::move(unpacked.error()));
    return plan->unpack_dir;
}

}  // namespace orvalis::core
