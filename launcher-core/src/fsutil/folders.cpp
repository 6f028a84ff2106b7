#include "fsutil/folders.hpp"

#include "fsutil/fd.hpp"
#include "fsutil/root.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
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
int why_not_a_folder(int dirfd, const char* part, int err, bool create) {
    if (err != ENOTDIR && err != ELOOP) return err;
    struct stat st {};
    if (::fstatat(dirfd, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
    return create ? EEXIST : ENOTDIR;
}

// A few values kept in place, more on the heap: the components of one path.
template <class T, std::size_t N>
class Few {
public:
    Few() = default;
    Few(const Few&) = delete;
    Few& operator=(const Few&) = delete;
    void push_back(T v) {
        if (size_ < N) inline_[size_] = v;
        else more_.push_back(v);
        ++size_;
    }
    T& operator[](std::size_t i) { return i < N ? inline_[i] : more_[i - N]; }
    std::size_t size() const { return size_; }

private:
    T inline_[N];
    std::vector<T> more_;
    std::size_t size_ = 0;
};

// Where each leading folder of a path ends and its hash: one pass over the
// path hashes each component once, and each leading folder's hash follows
// from its parent's.
struct Step {
    std::size_t end;
    std::uint64_t hash;
};
class Steps : public Few<Step, 32> {
public:
    Steps(int root, std::string_view folder) {
        std::uint64_t h = (static_cast<std::uint64_t>(static_cast<unsigned>(root)) + 1) * kMix;
        for (std::size_t start = 0; start <= folder.size();) {
            std::size_t end = folder.find('/', start);
            if (end == std::string_view::npos) end = folder.size();
            h = (std::rotl(h, 29) ^ std::hash<std::string_view>{}(folder.substr(start, end - start))) * kMix;
            push_back({end, h});
            start = end + 1;
        }
    }

private:
    static constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ULL;
};

// The descriptors opened on the way, closed unless kept.
class Opened : public Few<int, 32> {
public:
    ~Opened() {
        for (std::size_t i = 0; i < size(); ++i)
            if ((*this)[i] >= 0) ::close((*this)[i]);
    }
    int take(std::size_t i) { return std::exchange((*this)[i], -1); }
};

// One component as the system calls take it, NUL-ended.
class Name {
public:
    explicit Name(std::string_view text) {
        if (text.size() < sizeof buf_) {
            std::memcpy(buf_, text.data(), text.size());
            buf_[text.size()] = '\0';
            ptr_ = buf_;
        } else {
            long_.assign(text);
            ptr_ = long_.c_str();
        }
    }
    const char* c_str() const { return ptr_; }

private:
    char buf_[256];
    std::string long_;
    const char* ptr_;
};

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
      bound_(bound == 0 ? held_folders_bound() : bound) {}

OpenFolders::~OpenFolders() {
    std::vector<int> fds;
    fds.reserve(slots_);
    for (std::uint32_t i = 0; i < slots_; ++i)
        if (const int fd = slot(i).fd; fd >= 0) fds.push_back(fd);
    close_all(fds);
}

std::size_t OpenFolders::held() const {
    std::scoped_lock lock(mutex_);
    return held_;
}

OpenFolders::Entry* OpenFolders::find(int root, std::uint64_t hash, std::string_view key) {
    if (table_.empty()) return nullptr;
    const std::size_t mask = table_.size() - 1;
    const std::uint64_t tag = hash >> 32;
    for (std::size_t i = hash >> shift_;; i = (i + 1) & mask) {
        const std::uint64_t cell = table_[i];
        if (cell == 0) return nullptr;
        if ((cell >> 32) != tag) continue;
        Entry& e = slot(static_cast<std::uint32_t>(cell) - 1);
        if (e.hash == hash && e.root == root && e.key_size == key.size() &&
            std::memcmp(keys_.data() + e.key_at, key.data(), key.size()) == 0)
            return &e;
    }
}

void OpenFolders::place(std::uint32_t index) {
    const std::uint64_t hash = slot(index).hash;
    const std::size_t mask = table_.size() - 1;
    std::size_t i = hash >> shift_;
    while (table_[i] != 0) i = (i + 1) & mask;
    table_[i] = (hash >> 32 << 32) | (std::uint64_t{index} + 1);
}

void OpenFolders::unplace(const Entry& e) {
    const std::size_t mask = table_.size() - 1;
    std::size_t hole = e.hash >> shift_;
    while (static_cast<std::uint32_t>(table_[hole]) != e.index + 1) hole = (hole + 1) & mask;
    table_[hole] = 0;
    // The cells after it that their probe could not find past the hole
    // move back into it, as they would have been placed without it.
    for (std::size_t j = (hole + 1) & mask; table_[j] != 0; j = (j + 1) & mask) {
        const std::size_t home = (table_[j] >> 32) >> (shift_ - 32);
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            table_[hole] = table_[j];
            table_[j] = 0;
            hole = j;
        }
    }
}

void OpenFolders::grow() {
    const std::size_t size = table_.empty() ? 64 : table_.size() * 2;
    table_.assign(size, 0);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    for (std::uint32_t i = newest_; i != kNone; i = slot(i).older) place(i);
}

void OpenFolders::compact_keys() {
    std::string kept;
    kept.reserve(keys_.size() - dead_key_bytes_);
    for (std::uint32_t i = newest_; i != kNone; i = slot(i).older) {
        Entry& e = slot(i);
        const std::size_t at = kept.size();
        kept.append(keys_, e.key_at, e.key_size);
        e.key_at = at;
    }
    keys_ = std::move(kept);
    dead_key_bytes_ = 0;
}

OpenFolders::Entry* OpenFolders::keep(int root, std::uint64_t hash, std::string_view key, int fd) {
    if (held_ >= bound_) {
        std::uint32_t victim = oldest_;
        while (victim != kNone && slot(victim).leases > 0) victim = slot(victim).newer;
        if (victim == kNone) return nullptr;
        retire(slot(victim));
    }
    if ((held_ + 1) * 2 > table_.size()) grow();
    if (dead_key_bytes_ > 4096 && dead_key_bytes_ * 2 > keys_.size()) compact_keys();
    std::uint32_t index = free_;
    if (index != kNone) {
        free_ = slot(index).older;
    } else {
        if (slots_ % kChunk == 0) chunks_.push_back(std::make_unique<Entry[]>(kChunk));
        index = slots_++;
    }
    Entry& e = slot(index);
    e = Entry{};
    e.fd = fd;
    e.root = root;
    e.index = index;
    e.hash = hash;
    e.key_at = keys_.size();
    e.key_size = static_cast<std::uint32_t>(key.size());
    keys_.append(key);
    e.older = newest_;
    if (newest_ != kNone) slot(newest_).newer = index;
    else oldest_ = index;
    newest_ = index;
    place(index);
    ++held_;
    return &e;
}

void OpenFolders::retire(Entry& e) {
    unplace(e);
    if (e.newer != kNone) slot(e.newer).older = e.older;
    else newest_ = e.older;
    if (e.older != kNone) slot(e.older).newer = e.newer;
    else oldest_ = e.newer;
    e.newer = e.older = kNone;
    --held_;
    dead_key_bytes_ += e.key_size;
    if (e.leases == 0) free_slot(e);
    else e.retired = true;
}

void OpenFolders::free_slot(Entry& e) {
    ::close(e.fd);
    e.fd = -1;
    e.retired = false;
    e.older = free_;
    free_ = e.index;
}

void OpenFolders::release(Entry* entry) noexcept {
    std::scoped_lock lock(mutex_);
    if (--entry->leases > 0 || !entry->retired) return;
    free_slot(*entry);
}

std::expected<OpenFolders::Lease, OsError> OpenFolders::open(const Root& root, std::string_view folder) {
    return reach(root, folder, false);
}

std::expected<OpenFolders::Lease, OsError> OpenFolders::make(const Root& root, std::string_view folder) {
    return reach(root, folder, true);
}

OpenFolders::Lease OpenFolders::lend(Entry* e) {
    if (e->index != newest_) {
        // To the front of the use order.
        if (e->newer != kNone) slot(e->newer).older = e->older;
        if (e->older != kNone) slot(e->older).newer = e->newer;
        else oldest_ = e->newer;
        e->newer = kNone;
        e->older = newest_;
        slot(newest_).newer = e->index;
        newest_ = e->index;
    }
    ++e->leases;
    return Lease(this, e, e->fd, false);
}

std::expected<OpenFolders::Lease, OsError> OpenFolders::reach(const Root& root, std::string_view folder, bool create) {
    if (folder.empty()) return Lease(nullptr, nullptr, root.fd(), false);
    const int root_fd = root.fd();
    Steps steps(root_fd, folder);
    const std::size_t count = steps.size();
    // The nearest held folder on the way (else the root itself), kept open
    // while the rest is opened below it.
    Lease from;
    std::size_t first = 0;  // the first step to open
    std::uint64_t forgets = 0;
    {
        std::scoped_lock lock(mutex_);
        if (Entry* e = find(root_fd, steps[count - 1].hash, folder)) return lend(e);
        for (std::size_t i = count - 1; i-- > 0;) {
            if (Entry* e = find(root_fd, steps[i].hash, folder.substr(0, steps[i].end))) {
                from = lend(e);
                first = i + 1;
                break;
            }
        }
        forgets = forgets_;
    }
    // The rest, one component at a time below the last one, with the cache
    // open to the other users meanwhile.
    int at = from ? from.fd() : root_fd;
    Opened opened;
    for (std::size_t i = first, start = first == 0 ? 0 : steps[first - 1].end + 1; i < count; ++i) {
        const Name part(folder.substr(start, steps[i].end - start));
        if (create && ::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST)
            return fail(why_not_a_folder(at, part.c_str(), errno, true));
        const int fd = ::openat(at, part.c_str(), open_flags_);
        if (fd < 0) return fail(why_not_a_folder(at, part.c_str(), errno, create));
        opened.push_back(fd);
        at = fd;
        start = steps[i].end + 1;
    }
    from.reset();
    // Kept as far as the bound allows; a folder another user opened
    // meanwhile is taken as held, and ours closed. One the bound leaves no
    // room for goes with its lease, and so do all when the cache was told
    // to forget meanwhile: what was opened may lie below a forgotten one.
    std::scoped_lock lock(mutex_);
    const bool keepable = forgets == forgets_;
    Entry* last = nullptr;
    for (std::size_t k = 0; k < opened.size(); ++k) {
        const Step& step = steps[first + k];
        const std::string_view key = folder.substr(0, step.end);
        if (Entry* e = find(root_fd, step.hash, key)) {
            last = e;
            continue;
        }
        last = keepable ? keep(root_fd, step.hash, key, opened[k]) : nullptr;
        if (last != nullptr) (void)opened.take(k);
    }
    if (last != nullptr) return lend(last);
    return Lease(nullptr, nullptr, opened.take(opened.size() - 1), true);
}

void OpenFolders::forget(const Root& root, std::string_view folder) {
    std::scoped_lock lock(mutex_);
    ++forgets_;
    for (std::uint32_t i = newest_; i != kNone;) {
        Entry& e = slot(i);
        i = e.older;
        if (e.root != root.fd()) continue;
        const std::string_view held(keys_.data() + e.key_at, e.key_size);
        const bool on_the_way = folder.size() > held.size() && folder.starts_with(held) && folder[held.size()] == '/';
        const bool below = held.size() > folder.size() && held.starts_with(folder) && held[folder.size()] == '/';
        if (held == folder || on_the_way || below || folder.empty()) retire(e);
    }
}

}  // namespace orvalis::core

namespace orvalis::core {

FolderChain::FolderChain(const Root& root, std::size_t bound)
    : root_fd_(root.fd()), bound_(bound == 0 ? held_folders_bound() : bound) {}

FolderChain::~FolderChain() {
    for (const Held& h : held_) left_.push_back(h.fd);
    close_all(left_);
}

std::expected<int, OsError> FolderChain::open(std::string_view folder) {
    if (folder.empty()) return root_fd_;
    const auto at_or_below = [&](std::string_view above) {
        return folder.starts_with(above) && (folder.size() == above.size() || folder[above.size()] == '/');
    };
    if (!failed_.empty() && at_or_below(failed_)) return fail(failed_errno_);
    // The held folders on the way to this one stay; the walk leaves the rest.
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(path_.begin(), path_.end(), folder.begin(), folder.end()).first - path_.begin());
    std::size_t keep = held_.size();
    while (keep > 0) {
        const std::size_t end = held_[keep - 1].end;
        if (end <= same && (end == folder.size() || folder[end] == '/')) break;
        --keep;
    }
    for (std::size_t k = keep; k < held_.size(); ++k) left_.push_back(held_[k].fd);
    held_.resize(keep);
    int at = keep == 0 ? root_fd_ : held_.back().fd;
    // The rest, one component at a time below the last one held.
    for (std::size_t start = keep == 0 ? 0 : held_.back().end + 1; start <= folder.size();) {
        if (held_.size() + left_.size() >= bound_) {
            close_all(left_);
            left_.clear();
        }
        std::size_t end = folder.find('/', start);
        if (end == std::string_view::npos) end = folder.size();
        const Name part(folder.substr(start, end - start));
        const int fd = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            failed_errno_ = why_not_a_folder(at, part.c_str(), errno, false);
            failed_.assign(folder.substr(0, end));
            path_.assign(folder.substr(0, held_.empty() ? 0 : held_.back().end));
            return fail(failed_errno_);
        }
        held_.push_back({end, fd});
        at = fd;
        start = end + 1;
    }
    path_.assign(folder);
    return at;
}

}  // namespace orvalis::core
