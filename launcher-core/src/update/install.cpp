#include "update/install.hpp"

#include "crypto/digest.hpp"
#include "crypto/hash.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "fsutil/tree.hpp"
#include "net/downloader.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "update/download.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <mutex>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;

// Held from the moment the running file loses its place until the new one
// has it (and the folder is on disk), so that an exit waits for it.
std::mutex& swap_mutex() {
    static std::mutex m;
    return m;
}

UpdateError io_error(int err) { return UpdateError(OsError::from_errno(err)); }

constexpr std::string_view kNotAFileEntry = "{} в архиве обновления — не обычный файл";
constexpr std::string_view kEmptyEntry = "{} в архиве обновления пуст";

// The executable's folder, the root every step of the swap works in.
std::expected<Root, UpdateError> exe_root(const fs::path& exe_dir) {
    auto root = Root::open(exe_dir);
    if (!root) return std::unexpected(UpdateError(std::move(root.error())));
    return std::move(*root);
}

// A name directly in the executable's folder, or below it.
std::expected<RelPath, UpdateError> rel_in(const fs::path& exe_dir, const fs::path& path) {
    const fs::path rel = path.lexically_relative(exe_dir);
    auto checked = checked_relative_path(rel.generic_string());
    if (!checked) return std::unexpected(UpdateError(OsError::from_message(error_text(checked.error()))));
    return std::move(*checked);
}

bool is_exe_extension(const fs::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return ascii_iequals(std::string_view(name).substr(dot + 1), "exe");
}

std::optional<fs::path> choose_new_executable(const std::vector<fs::path>& files, std::string_view exe_name,
                                              const PlatformId& platform) {
    for (const auto& f : files)
        if (f.filename() == exe_name) return f;
    if (platform.os != "windows") return std::nullopt;
    std::optional<fs::path> only;
    for (const auto& f : files) {
        if (!is_exe_extension(f)) continue;
        if (only) return std::nullopt;
        only = f;
    }
    return only;
}

// The unpack writes only the archive's regular file entries; what stands
// here must still be one with at least one byte, or the swap would put a
// file in place that cannot start.
std::expected<void, UpdateError> require_runnable(const fs::path& fresh, std::string_view exe_name) {
    struct stat st {};
    if (::lstat(fresh.c_str(), &st) != 0) return std::unexpected(io_error(errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(UpdateError::Archive{fmt::format(fmt::runtime(kNotAFileEntry), exe_name)});
    if (st.st_size < 1) return std::unexpected(UpdateError::Archive{fmt::format(fmt::runtime(kEmptyEntry), exe_name)});
    return {};
}

bool links_refused(int err) { return err == EPERM || err == EXDEV || err == ENOTSUP || err == EMLINK || err == ENOSYS; }

// Steps 8 and 9 of the swap: the running file keeps its name until the new
// one replaces it in one rename. Every name is below the executable's folder.
std::expected<void, UpdateError> swap_in(const Root& dir, const RelPath& exe, const RelPath& old, const Root& fresh_dir,
                                         const RelPath& fresh) {
    std::lock_guard guard(swap_mutex());
    bool linked = ::linkat(dir.fd(), exe.text().c_str(), dir.fd(), old.text().c_str(), 0) == 0;
    if (!linked) {
        const int err = errno;
        if (!links_refused(err)) return std::unexpected(io_error(err));
        if (auto moved = dir.rename(exe, old); !moved) return std::unexpected(UpdateError(std::move(moved.error())));
    }
    if (::renameat(fresh_dir.fd(), fresh.text().c_str(), dir.fd(), exe.text().c_str()) != 0) {
        const int err = errno;
        if (linked) (void)dir.remove_file(old);
        else (void)dir.rename(old, exe);
        return std::unexpected(io_error(err));
    }
    ::fsync(dir.fd());
    return {};
}

// The running file's permission bits, with at least owner read and execute, then flushed.
std::expected<void, UpdateError> prepare_new_file(const Root& dir, const RelPath& exe, const Root& fresh_dir,
                                                  const RelPath& fresh) {
    struct stat st {};
    if (::fstatat(dir.fd(), exe.text().c_str(), &st, 0) != 0) return std::unexpected(io_error(errno));
    auto fd = fresh_dir.open_file(fresh, O_RDONLY | O_NOCTTY);
    if (!fd) return std::unexpected(UpdateError(std::move(fd.error())));
    if (::fchmod(fd->get(), (st.st_mode & 07777) | S_IRUSR | S_IXUSR) != 0) return std::unexpected(io_error(errno));
    ::fsync(fd->get());
    return {};
}

}  // namespace

std::expected<UpdateLock, UpdateError> UpdateLock::acquire(const fs::path& exe_dir) {
    const fs::path path = exe_dir / kUpdateLockName;
    auto dir = exe_root(exe_dir);
    if (!dir) return std::unexpected(std::move(dir.error()));
    static const RelPath kLock = fixed_path(kUpdateLockName);
    // A clean-up may delete the file between our open and our lock: the lock
    // only counts when it is on the file that the name still leads to.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto fd = dir->open_file(kLock, O_RDWR | O_CREAT, 0644);
        if (!fd && fd.error().code() == ELOOP) {
            // A link at the lock's name is no lock of ours: it goes as the
            // link itself (its target untouched) and a real file is made.
            const auto at = dir->info(kLock);
            if (at && *at && (*at)->kind == EntryKind::Link && dir->remove_file(kLock)) continue;
        }
        if (!fd) return std::unexpected(UpdateError(at_path(path, fd.error())));
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return std::unexpected(UpdateError(UpdateError::Busy{}));
            return std::unexpected(io_error(errno));
        }
        struct stat held {
        }, named{};
        if (::fstat(fd->get(), &held) == 0 &&
            ::fstatat(dir->fd(), kLock.text().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return UpdateLock(std::move(*fd), path);
    }
    return std::unexpected(UpdateError(UpdateError::Busy{}));
}

UpdateLock::UpdateLock(UpdateLock&& other) noexcept
    : fd_(std::move(other.fd_)), committed_(std::exchange(other.committed_, false)), path_(std::move(other.path_)) {}

UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::move(other.fd_);
        committed_ = std::exchange(other.committed_, false);
        path_ = std::move(other.path_);
    }
    return *this;
}

UpdateLock::~UpdateLock() { release(); }

void UpdateLock::release() noexcept {
    if (!fd_) return;
    if (!committed_) {
        // By its name in the folder: never through a link on the way.
        if (auto dir = Root::open(path_.parent_path())) (void)dir->remove_file(fixed_path(kUpdateLockName));
    }
    fd_.reset();
}

std::expected<void, OsError> UpdateLock::record(std::string_view text) {
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0)
        return std::unexpected(OsError::from_errno(errno));
    if (auto w = write_all(fd_.get(), text); !w) return w;
    ::fsync(fd_.get());
    return {};
}

std::string UpdateLock::recorded() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0; out.size() < 64 * 1024;) {
        const ssize_t n = ::pread(fd_.get(), buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return out;
}

std::string old_file_name(std::string_view exe_name) {
    const auto dot = exe_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return fmt::format("{}.old", exe_name);
    return fmt::format("{}.old.{}", exe_name.substr(0, dot), exe_name.substr(dot + 1));
}

namespace {

void collect_below(const Root& folder, int depth, std::vector<fs::path>& out) {
    if (depth > 3) return;
    auto entries = folder.list(std::nullopt);
    if (!entries) return;
    std::sort(entries->begin(), entries->end(),
              [](const NamedEntry& a, const NamedEntry& b) { return a.name < b.name; });
    for (const auto& e : *entries) {
        // A link is listed as what it is, never entered.
        if (e.info.kind != EntryKind::Folder) {
            out.push_back(folder.path() / e.name);
            continue;
        }
        auto name = checked_relative_path(e.name);
        if (!name) continue;
        if (auto sub = folder.sub(*name)) collect_below(*sub, depth + 1, out);
    }
}

}  // namespace

void collect_files(const fs::path& folder, int depth, std::vector<fs::path>& out) {
    if (auto root = Root::open(folder)) collect_below(*root, depth, out);
}

std::expected<void, UpdateError> install_update(const fs::path& exe_path, const fs::path& unpack_dir,
                                                const PlatformId& platform,
                                                const std::optional<std::string>& binary_sha256, UpdateLock& lock) {
    auto fail = [](UpdateError e) { return std::unexpected(std::move(e)); };
    const fs::path exe_dir = exe_path.parent_path();
    if (exe_dir.empty()) return fail(OsError::from_message("у exe нет родителя"));
    const std::string exe_name = exe_path.filename().string();
    if (exe_name.empty() || !is_valid_utf8(exe_name)) return fail(OsError::from_message("имя exe не строка"));

    std::vector<fs::path> files;
    collect_files(unpack_dir, 0, files);
    auto fresh = choose_new_executable(files, exe_name, platform);
    if (!fresh) return fail(UpdateError::Archive{fmt::format("в архиве обновления нет {}", exe_name)});
    if (auto whole = require_runnable(*fresh, exe_name); !whole) return fail(std::move(whole.error()));
    if (binary_sha256) {
        auto actual = sha256_file(*fresh);
        if (!actual) return fail(actual.error());
        if (!digest_matches(*actual, *binary_sha256))
            return fail(UpdateError::Archive{fmt::format("хеш {} не совпал (ожидался {})", exe_name, *binary_sha256)});
    }
    auto dir = exe_root(exe_dir);
    if (!dir) return fail(std::move(dir.error()));
    auto exe_rel = rel_in(exe_dir, exe_path);
    auto old_rel = rel_in(exe_dir, exe_dir / old_file_name(exe_name));
    // The new file's own folder (in the unpack folder, which is ours) is its root.
    auto fresh_dir = exe_root(fresh->parent_path());
    if (!fresh_dir) return fail(std::move(fresh_dir.error()));
    auto fresh_rel = rel_in(fresh->parent_path(), *fresh);
    if (!exe_rel || !old_rel || !fresh_rel) return fail(io_error(EINVAL));
    if (auto ready = prepare_new_file(*dir, *exe_rel, *fresh_dir, *fresh_rel); !ready)
        return fail(std::move(ready.error()));

    if (auto recorded = lock.record(unpack_dir.string()); !recorded) return fail(recorded.error());
    (void)dir->remove_file(*old_rel);
    if (auto swapped = swap_in(*dir, *exe_rel, *old_rel, *fresh_dir, *fresh_rel); !swapped) {
        lock.commit();
        return swapped;
    }
    (void)remove_marked_tree(unpack_dir, kUnpackMarker);
    return {};
}

void wait_for_update_swap() { std::lock_guard guard(swap_mutex()); }

std::unique_lock<std::mutex> hold_update_swap() { return std::unique_lock(swap_mutex()); }

void remove_update_leftovers(const fs::path& exe_path) {
    const fs::path exe_dir = exe_path.parent_path();
    const std::string exe_name = exe_path.filename().string();
    if (exe_dir.empty() || exe_name.empty() || !is_valid_utf8(exe_name)) return;
    // While another process installs, its files are not leftovers; while
    // this clean-up runs, no install may start. The lock (its file made when
    // there is none) is held for the whole scan. Its file, a leftover of an
    // install cut short included, goes only as the lock is given up, after
    // the scan: a file removed while the scan still ran would let an install
    // lock a new file of that name and start beside it.
    auto lock = UpdateLock::acquire(exe_dir);
    if (!lock) return;
    auto dir = Root::open(exe_dir);
    if (!dir) return;
    if (auto old = checked_relative_path(old_file_name(exe_name))) (void)dir->remove_file(*old);
    // The unpack folder an install cut short recorded goes whatever its
    // state (its marker may already be gone), as the link itself when it is one.
    if (const fs::path named = lock->recorded(); named.parent_path() == exe_dir) {
        const std::string name = named.filename().string();
        if (auto rel = checked_relative_path(name); rel && rel->text() == name && name.starts_with("app-"))
            (void)dir->remove(*rel);
    }

    auto entries = dir->list(std::nullopt);
    for (const auto& e : entries ? *entries : std::vector<NamedEntry>{}) {
        if (!e.name.starts_with("app-") || !is_valid_utf8(e.name)) continue;
        auto name = checked_relative_path(e.name);
        if (!name) continue;
        if (e.info.kind == EntryKind::Folder) (void)remove_marked_tree(dir->at(*name), kUnpackMarker);
        else if (e.info.kind == EntryKind::Other && e.name.ends_with(kArchiveTempSuffix) && dir->is_file(*name))
            (void)dir->remove_file(*name);
    }
    // The temporary files of downloads and writes a killed run left.
    remove_leftovers(*dir, std::nullopt);
}

}  // namespace orvalis::core
