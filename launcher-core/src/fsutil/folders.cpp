#include "fsutil/folders.hpp"

#include "fsutil/fd.hpp"
#include "fsutil/root.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>

namespace orvalis::core {

namespace {

// The soft descriptor limit the first run asks for, and the share of it one
// run may hold: the rest of the process (sockets, the files being written,
// another run) keeps three quarters.
constexpr rlim_t kWantedLimit = 16384;
constexpr std::size_t kMostHeld = 4096;

std::unexpected<OsError> fail(int err) { return std::unexpected(OsError::from_errno(err)); }

// Closes `fds` (sorted), each run of adjacent numbers in one call: the
// numbers are all this cache's, so no other descriptor is in a run.
void close_all(std::vector<int>& fds) {
    std::sort(fds.begin(), fds.end());
    for (std::size_t i = 0; i < fds.size();) {
        std::size_t j = i;
        while (j + 1 < fds.size() && fds[j + 1] == fds[j] + 1) ++j;
        if (j == i || ::close_range(static_cast<unsigned>(fds[i]), static_cast<unsigned>(fds[j]), 0) != 0)
            for (std::size_t k = i; k <= j; ++k) ::close(fds[k]);
        i = j + 1;
    }
}

// Why `part` below `dirfd` could not be opened as a folder: a link is told
// as a link (ELOOP), anything else not a folder as ENOTDIR, or as EEXIST
// where the caller meant to make the folder (mkdir's own answer).
int why_not_a_folder(int dirfd, const std::string& part, int err, bool create) {
    if (err != ENOTDIR && err != ELOOP) return err;
    struct stat st {};
    if (::fstatat(dirfd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
    return create ? EEXIST : ENOTDIR;
}

}  // namespace

std::size_t held_folders_bound() {
    static const std::size_t bound = [] {
        rlimit rl{};
        if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::size_t{64};
        if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < kWantedLimit) {
            rlimit raised = rl;
            raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? kWantedLimit : std::min(kWantedLimit, rl.rlim_max);
            if (raised.rlim_cur > rl.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
        }
        const rlim_t soft = rl.rlim_cur == RLIM_INFINITY ? kWantedLimit : rl.rlim_cur;
        return std::clamp<std::size_t>(static_cast<std::size_t>(soft / 4), 1, kMostHeld);
    }();
    return bound;
}

OpenFolders::Lease::Lease(Lease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      fd_(std::exchange(other.fd_, -1)),
      owns_(std::exchange(other.owns_, false)) {}

OpenFolders::Lease& OpenFolders::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        reset();
        owner_ = std::exchange(other.owner_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
        fd_ = std::exchange(other.fd_, -1);
        owns_ = std::exchange(other.owns_, false);
    }
    return *this;
}

void OpenFolders::Lease::reset() noexcept {
    if (owner_ != nullptr && entry_ != nullptr) owner_->release(entry_);
    else if (owns_ && fd_ >= 0) ::close(fd_);
    owner_ = nullptr;
    entry_ = nullptr;
    fd_ = -1;
    owns_ = false;
}

OpenFolders::OpenFolders(FolderUse use, std::size_t bound)
    : open_flags_((use == FolderUse::AtCallsOnly ? O_PATH : O_RDONLY) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
      bound_(bound == 0 ? held_folders_bound() : bound) {
    held_.reserve(std::min<std::size_t>(bound_, 256));
}

OpenFolders::~OpenFolders() {
    std::vector<int> fds;
    fds.reserve(entries_.size() + retired_.size());
    for (const Entry& e : entries_) fds.push_back(e.fd);
    for (const Entry& e : retired_) fds.push_back(e.fd);
    close_all(fds);
}

std::size_t OpenFolders::held() const {
    std::scoped_lock lock(mutex_);
    return held_.size();
}

void OpenFolders::key_of(const Root& root, std::string_view folder) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, root.fd()).ptr;
    key_.assign(digits, end).push_back(':');
    key_.append(folder);
}

OpenFolders::Entry* OpenFolders::keep(int fd) {
    if (held_.size() >= bound_) {
        auto victim = std::find_if(entries_.rbegin(), entries_.rend(), [](const Entry& e) { return e.leases == 0; });
        if (victim == entries_.rend()) return nullptr;
        retire(held_.find(*victim->key));
    }
    auto [it, added] = held_.try_emplace(key_);
    if (!added) return nullptr;  // not reached: a held folder is never opened again
    Entry& e = entries_.emplace_front();
    e.fd = fd;
    e.key = &it->first;
    e.self = entries_.begin();
    it->second = e.self;
    return &e;
}

void OpenFolders::retire(HeldMap::iterator it) {
    const auto self = it->second;
    if (self->leases == 0) {
        ::close(self->fd);
        entries_.erase(self);
    } else {
        self->retired = true;
        self->key = nullptr;
        retired_.splice(retired_.end(), entries_, self);
    }
    held_.erase(it);
}

void OpenFolders::release(Entry* entry) noexcept {
    std::scoped_lock lock(mutex_);
    if (--entry->leases > 0 || !entry->retired) return;
    ::close(entry->fd);
    retired_.erase(entry->self);
}

std::expected<OpenFolders::Lease, OsError> OpenFolders::open(const Root& root, std::string_view folder) {
    return reach(root, folder, false);
}

std::expected<OpenFolders::Lease, OsError> OpenFolders::make(const Root& root, std::string_view folder) {
    return reach(root, folder, true);
}

OpenFolders::Lease OpenFolders::lend(Entry* e) {
    entries_.splice(entries_.begin(), entries_, e->self);
    ++e->leases;
    return Lease(this, e, e->fd, false);
}

std::expected<OpenFolders::Lease, OsError> OpenFolders::reach(const Root& root, std::string_view folder, bool create) {
    if (folder.empty()) return Lease(nullptr, nullptr, root.fd(), false);
    // The nearest held folder on the way (else the root itself), kept open
    // while the rest is opened below it.
    Lease from;
    std::size_t start = 0;
    {
        std::scoped_lock lock(mutex_);
        key_of(root, folder);
        if (auto it = held_.find(key_); it != held_.end()) return lend(&*it->second);
        for (std::size_t slash = folder.rfind('/'); slash != std::string_view::npos && slash > 0;
             slash = folder.rfind('/', slash - 1)) {
            key_of(root, folder.substr(0, slash));
            if (auto it = held_.find(key_); it != held_.end()) {
                from = lend(&*it->second);
                start = slash + 1;
                break;
            }
        }
    }
    // The rest, one component at a time below the last one, with the cache
    // open to the other users meanwhile.
    int at = from ? from.fd() : root.fd();
    std::vector<UniqueFd> opened;
    std::vector<std::size_t> ends;
    std::string part;
    while (start <= folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string_view::npos) end = folder.size();
        part.assign(folder.substr(start, end - start));
        if (create && ::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST)
            return fail(why_not_a_folder(at, part, errno, true));
        const int fd = ::openat(at, part.c_str(), open_flags_);
        if (fd < 0) return fail(why_not_a_folder(at, part, errno, create));
        opened.emplace_back(fd);
        ends.push_back(end);
        at = fd;
        start = end + 1;
    }
    from.reset();
    // Kept as far as the bound allows; a folder another user opened
    // meanwhile is taken as held, and ours closed. One the bound leaves no
    // room for goes with its lease.
    std::scoped_lock lock(mutex_);
    Entry* last = nullptr;
    for (std::size_t i = 0; i < opened.size(); ++i) {
        key_of(root, folder.substr(0, ends[i]));
        if (auto it = held_.find(key_); it != held_.end()) {
            last = &*it->second;
            continue;
        }
        last = keep(opened[i].get());
        if (last != nullptr) (void)opened[i].release();
    }
    if (last != nullptr) return lend(last);
    return Lease(nullptr, nullptr, opened.back().release(), true);
}

void OpenFolders::forget(const Root& root, std::string_view folder) {
    std::scoped_lock lock(mutex_);
    key_of(root, {});
    const std::string prefix = key_;
    for (auto it = held_.begin(); it != held_.end();) {
        auto next = std::next(it);
        const std::string_view key = it->first;
        if (key.starts_with(prefix)) {
            const std::string_view held = key.substr(prefix.size());
            const bool on_the_way =
                folder.size() > held.size() && folder.starts_with(held) && folder[held.size()] == '/';
            const bool below = held.size() > folder.size() && held.starts_with(folder) && held[folder.size()] == '/';
            if (held == folder || on_the_way || below || folder.empty()) retire(it);
        }
        it = next;
    }
}

}  // namespace orvalis::core
