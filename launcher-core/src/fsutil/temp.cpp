// Temporary files beside their targets: named ones (a fresh name of the
// launcher's own, renamed over the target) and unnamed ones (O_TMPFILE,
// given the target's name by their descriptor once they are whole).

#include "fsutil/root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

namespace orvalis::core {

namespace {

std::unexpected<OsError> temp_failure(int err) { return std::unexpected(OsError::from_errno(err)); }

std::expected<std::pair<std::string, UniqueFd>, OsError> create_temp_in(int dirfd, unsigned mode) {
    for (int tries = 0;; ++tries) {
        std::string name = temp_name();
        const int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return std::pair{std::move(name), UniqueFd(fd)};
        // Another entry holds this name: never touch it, pick another.
        if (errno != EEXIST || tries == 8) return temp_failure(errno);
    }
}

// Gives the open file `fd` the name `name` in `dirfd`. linkat makes a new
// name only: whatever stands there (a link included) is never followed nor
// replaced, the call fails with EEXIST.
int name_fd(int fd, int dirfd, const char* name) { return ::linkat(fd, "", dirfd, name, AT_EMPTY_PATH); }

// The open file `fd` under a fresh temporary name of `dirfd`.
std::expected<std::string, OsError> name_fd_temp(int fd, int dirfd) {
    for (int tries = 0;; ++tries) {
        std::string name = temp_name();
        if (name_fd(fd, dirfd, name.c_str()) == 0) return name;
        if (errno != EEXIST || tries == 8) return temp_failure(errno);
    }
}

// Whether an unnamed file can be named by its descriptor alone: kernels
// before 6.10 let only a process that may read every file do that. Learnt
// once, from an empty unnamed file named and removed at once; unknown while
// no folder could make one.
enum Naming : int { kUnknown, kWorks, kRefused };
std::atomic<int> g_naming{kUnknown};

bool naming_works(int dirfd) {
    if (const int known = g_naming.load(std::memory_order_acquire); known != kUnknown) return known == kWorks;
    // One probe at a time: a batch's workers all reach their first file at
    // once, and one answer does for all of them.
    static std::mutex probing;
    const std::lock_guard lock(probing);
    if (const int known = g_naming.load(std::memory_order_relaxed); known != kUnknown) return known == kWorks;
    UniqueFd probe(::openat(dirfd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
    if (!probe) return false;
    auto named = name_fd_temp(probe.get(), dirfd);
    if (named) {
        ::unlinkat(dirfd, named->c_str(), 0);
        g_naming.store(kWorks, std::memory_order_release);
        return true;
    }
    // ENOENT is the old kernels' answer to a process without the right.
    const int err = named.error().code();
    if (err == ENOENT || err == EPERM || err == EACCES) g_naming.store(kRefused, std::memory_order_release);
    return false;
}

// An unnamed file in `dirfd`, or none where the filesystem or the kernel
// cannot make or name one, and on any failure: the caller then makes a named
// one, whose failure says what stands in the way as it always did (a folder
// removed meanwhile refuses an unnamed file with EPERM, a named one with
// ENOENT).
std::optional<UniqueFd> create_unnamed_in(int dirfd, unsigned mode) {
    if (!naming_works(dirfd)) return std::nullopt;
    const int fd = ::openat(dirfd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
    if (fd < 0) return std::nullopt;
    return UniqueFd(fd);
}

std::string_view parent_text(const RelPath& target) {
    const std::string& t = target.text();
    const auto slash = t.rfind('/');
    return slash == std::string::npos ? std::string_view() : std::string_view(t).substr(0, slash);
}

}  // namespace

std::expected<TempSibling, OsError> TempSibling::create(const Root& root, const RelPath& target, unsigned mode) {
    auto dir = root.open_parent(target);
    if (!dir) return std::unexpected(file_failure(FileAction::Write, root.shown(target), dir.error()));
    return in_folder(OpenFolders::Lease::owning(dir->release()), root, target, mode, false);
}

std::expected<TempSibling, OsError> TempSibling::create(OpenFolders& folders, const Root& root, const RelPath& target,
                                                        unsigned mode) {
    auto dir = folders.open(root, parent_text(target));
    if (!dir) return std::unexpected(file_failure(FileAction::Write, root.shown(target), dir.error()));
    return in_folder(std::move(*dir), root, target, mode, false);
}

std::expected<TempSibling, OsError> TempSibling::unnamed(OpenFolders& folders, const Root& root, const RelPath& target,
                                                         unsigned mode) {
    auto dir = folders.open(root, parent_text(target));
    if (!dir) return std::unexpected(file_failure(FileAction::Write, root.shown(target), dir.error()));
    return in_folder(std::move(*dir), root, target, mode, true);
}

std::expected<TempSibling, OsError> TempSibling::in_folder(OpenFolders::Lease dir, const Root& root,
                                                           const RelPath& target, unsigned mode, bool unnamed) {
    std::string name;
    UniqueFd fd;
    if (unnamed) {
        if (auto made = create_unnamed_in(dir.fd(), mode)) fd = std::move(*made);
    }
    if (!fd) {
        auto made = create_temp_in(dir.fd(), mode);
        if (!made) return std::unexpected(file_failure(FileAction::Write, root.shown(target), made.error()));
        name = std::move(made->first);
        fd = std::move(made->second);
    }
    const auto parent = parent_of(target);
    return TempSibling(std::move(dir), parent ? root.at(*parent) : root.path(), std::string(name_of(target)),
                       std::move(name), std::move(fd), root.shown(target));
}

TempSibling::TempSibling(TempSibling&& other) noexcept
    : dir_(std::move(other.dir_)),
      dir_path_(std::move(other.dir_path_)),
      target_(std::move(other.target_)),
      name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      shown_(std::move(other.shown_)),
      done_(other.done_) {
    other.done_ = true;
}

TempSibling::~TempSibling() { discard(); }

void TempSibling::discard() {
    if (done_) return;
    done_ = true;
    fd_.reset();
    // An unnamed file is gone with its last descriptor.
    if (!name_.empty()) ::unlinkat(dir_.fd(), name_.c_str(), 0);
    dir_.reset();
}

std::expected<void, OsError> TempSibling::place() {
    if (name_.empty()) {
        // Named while still open: the descriptor is what names it.
        if (auto named = name_unnamed(); !named) return named;
        done_ = true;
        if (auto closed = fd_.close(); !closed) return std::unexpected(failure(closed.error()));
        return {};
    }
    if (auto closed = fd_.close(); !closed) return std::unexpected(failure(closed.error()));
    if (::renameat(dir_.fd(), name_.c_str(), dir_.fd(), target_.c_str()) != 0)
        return std::unexpected(failure(OsError::from_errno(errno)));
    done_ = true;
    return {};
}

std::expected<void, OsError> TempSibling::name_unnamed() {
    if (name_fd(fd_.get(), dir_.fd(), target_.c_str()) == 0) return {};
    if (errno != EEXIST) return std::unexpected(failure(OsError::from_errno(errno)));
    // The target's name is taken: the whole file takes a temporary name of
    // its own and is renamed over the target, which is thus replaced at once.
    auto named = name_fd_temp(fd_.get(), dir_.fd());
    if (!named) return std::unexpected(failure(named.error()));
    name_ = std::move(*named);
    if (::renameat(dir_.fd(), name_.c_str(), dir_.fd(), target_.c_str()) != 0)
        return std::unexpected(failure(OsError::from_errno(errno)));
    return {};
}

std::expected<void, OsError> TempSibling::commit() {
    // The data must be on disk before the rename makes it the file, or a
    // power loss could leave an empty document in place of the old one.
    if (::fsync(fd_.get()) != 0) return std::unexpected(failure(OsError::from_errno(errno)));
    if (auto placed = place(); !placed) return placed;
    // Best effort: the rename itself is durable once the folder is synced.
    ::fsync(dir_.fd());
    return {};
}

OsError TempSibling::failure(const OsError& cause) const { return file_failure(FileAction::Write, shown_, cause); }

std::expected<void, OsError> TempSibling::install() {
    if (auto placed = place(); !placed) return placed;
    // The folder goes back to the run's cache (or is closed) at once.
    dir_.reset();
    return {};
}

}  // namespace orvalis::core
