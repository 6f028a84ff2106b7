#include "fsutil/root.hpp"

#include "fsutil/tree.hpp"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace orvalis::core {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kResolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

std::unexpected<OsError> fail(int err) { return std::unexpected(OsError::from_errno(err)); }

// The same walk without openat2 (a kernel or sandbox that lacks it): each
// component opened below the last one without following a link.
int walk_without_links(int dirfd, const std::string& rel, int flags, unsigned mode) {
    UniqueFd at;
    int cur = dirfd;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = rel.find('/', start);
        const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos) return ::openat(cur, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        const int next = ::openat(cur, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        at.reset(next);
        cur = next;
        start = slash + 1;
    }
}

// Opens `rel` (a checked relative path text) below `dirfd`, no link followed.
int resolve_beneath(int dirfd, const std::string& rel, int flags, unsigned mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = kResolve;
    for (int tries = 0;; ++tries) {
        const long fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a rename elsewhere raced the lookup; the kernel asks again.
        if ((errno == EINTR || errno == EAGAIN) && tries < 32) continue;
        if (errno == ENOSYS || errno == EPERM) return walk_without_links(dirfd, rel, flags, mode);
        return -1;
    }
}

struct Split {
    std::string parent;  // empty: the root itself
    std::string name;
};

Split split(const RelPath& rel) {
    const std::string& t = rel.text();
    const auto slash = t.rfind('/');
    if (slash == std::string::npos) return {{}, t};
    return {t.substr(0, slash), t.substr(slash + 1)};
}

std::expected<UniqueFd, OsError> open_dir_text(int rootfd, const std::string& text) {
    // The root itself is opened again, not duplicated: a duplicate shares the
    // folder's read position, and a listing would leave the next one empty.
    const int fd = text.empty() ? ::openat(rootfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : resolve_beneath(rootfd, text, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return fail(errno);
    return UniqueFd(fd);
}

std::expected<std::vector<NamedEntry>, OsError> list_fd(UniqueFd dir) {
    std::vector<NamedEntry> out;
    if (auto listed = list_folder(std::move(dir), out); !listed) return std::unexpected(std::move(listed.error()));
    return out;
}

}  // namespace

std::string temp_name() { return fmt::format("{}{}", kTempPrefix, unique_suffix()); }

bool is_temp_name(std::string_view name) { return name.starts_with(kTempPrefix); }

bool writer_alive(std::string_view pid) {
    long n = 0;
    if (pid.empty() || pid.size() > 9) return false;
    for (char c : pid) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n <= 0) return false;
    return ::kill(static_cast<pid_t>(n), 0) == 0 || errno == EPERM;
}

namespace {

bool left_by_a_gone_writer(std::string_view name) {
    if (!is_temp_name(name)) return false;
    const std::string_view rest = name.substr(kTempPrefix.size());
    return !writer_alive(rest.substr(0, rest.find('.')));
}

}  // namespace

RelPath fixed_path(std::string_view literal) {
    auto rel = checked_relative_path(literal);
    if (!rel) {
        std::fprintf(stderr, "bad built-in path: %.*s\n", static_cast<int>(literal.size()), literal.data());
        std::abort();
    }
    return std::move(*rel);
}

RelPath join(const RelPath& base, const RelPath& rest) { return fixed_path(base.text() + "/" + rest.text()); }

std::optional<RelPath> parent_of(const RelPath& path) {
    const auto s = split(path);
    if (s.parent.empty()) return std::nullopt;
    return fixed_path(s.parent);
}

std::string_view name_of(const RelPath& path) {
    const std::string& t = path.text();
    const auto slash = t.rfind('/');
    return slash == std::string::npos ? std::string_view(t) : std::string_view(t).substr(slash + 1);
}

namespace {

// create_directories with the OS error text; an empty path is the current
// directory and succeeds.
std::expected<void, OsError> create_dirs(const fs::path& path) {
    if (path.empty()) return {};
    std::error_code ec;
    // mkdir's own answer for a path taken by a file; the library would say
    // "Not a directory" instead.
    if (auto st = fs::status(path, ec); !ec && fs::exists(st) && !fs::is_directory(st))
        return std::unexpected(OsError::from_errno(EEXIST));
    ec.clear();
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(OsError(ec));
    return {};
}

}  // namespace

std::expected<Root, OsError> Root::open(const fs::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    return Root(UniqueFd(fd), dir);
}

std::expected<Root, OsError> Root::open_created(const fs::path& dir) {
    // A file standing there answers as the open does (ENOTDIR).
    if (auto made = create_dirs(dir); !made && made.error().code() != EEXIST)
        return std::unexpected(std::move(made.error()));
    return open(dir);
}

std::expected<Root, OsError> Root::sub(const RelPath& rel) const {
    auto fd = open_dir_text(fd_.get(), rel.text());
    if (!fd) return std::unexpected(std::move(fd.error()));
    return Root(std::move(*fd), at(rel), shown(rel));
}

std::string Root::shown(const RelPath& rel) const { return shown_.empty() ? rel.text() : shown_ + "/" + rel.text(); }

std::expected<Root, OsError> Root::sub_following(std::string_view name) const {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return fail(EINVAL);
    const std::string n(name);
    const int fd = ::openat(fd_.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    return Root(UniqueFd(fd), path_ / n, shown_.empty() ? n : shown_ + "/" + n);
}

std::expected<UniqueFd, OsError> Root::open_file(const RelPath& rel, int flags, unsigned mode) const {
    const int fd = resolve_beneath(fd_.get(), rel.text(), flags, mode);
    if (fd < 0) return fail(errno);
    return UniqueFd(fd);
}

std::expected<UniqueFd, OsError> Root::open_parent(const RelPath& rel) const {
    return open_dir_text(fd_.get(), split(rel).parent);
}

namespace {

// What a folder walk does with a link standing where one of its folders goes.
enum class LinkOnTheWay {
    Fails,       // ELOOP; nothing is removed
    IsReplaced,  // removed as the link itself and a real folder made there
};

// Makes each missing folder of `rel` below `rootfd` and opens it without
// following a link; the last one stays open.
std::expected<UniqueFd, OsError> make_folders(int rootfd, const std::string& rel, LinkOnTheWay links) {
    if (links == LinkOnTheWay::Fails) {
        // Most often the folder is there by now (another download made it)
        // or only its last part is missing: one open below the root, or the
        // parent's open and the last part made and opened there. Anything
        // else (more parts missing, a file or a link in the way) takes the
        // walk below, which tells which.
        auto whole = open_dir_text(rootfd, rel);
        if (whole) return whole;
        const std::size_t slash = rel.rfind('/');
        if (whole.error().code() == ENOENT && slash != std::string::npos) {
            const std::string last = rel.substr(slash + 1);
            auto parent = open_dir_text(rootfd, rel.substr(0, slash));
            if (parent && !last.empty() && (::mkdirat(parent->get(), last.c_str(), 0777) == 0 || errno == EEXIST)) {
                const int fd = ::openat(parent->get(), last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0) return UniqueFd(fd);
            }
        }
    }
    auto cur = open_dir_text(rootfd, {});
    if (!cur) return std::unexpected(std::move(cur.error()));
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t slash = rel.find('/', start);
        if (slash == std::string::npos) slash = rel.size();
        const std::string part = rel.substr(start, slash - start);
        struct stat st {};
        if (links == LinkOnTheWay::IsReplaced && ::fstatat(cur->get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode) && ::unlinkat(cur->get(), part.c_str(), 0) != 0 && errno != ENOENT)
            return fail(errno);
        if (::mkdirat(cur->get(), part.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno);
        const int next = ::openat(cur->get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (links == LinkOnTheWay::IsReplaced) return fail(errno == ENOTDIR ? EEXIST : errno);
            // A file where a folder goes reads as mkdir's own answer.
            if (errno == ENOTDIR && ::fstatat(cur->get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISLNK(st.st_mode))
                return fail(EEXIST);
            return fail(errno == ENOTDIR ? ELOOP : errno);
        }
        cur->reset(next);
        start = slash + 1;
    }
    return cur;
}

}  // namespace

std::expected<void, OsError> Root::make_dirs(const RelPath& rel) const {
    auto made = make_folders(fd_.get(), rel.text(), LinkOnTheWay::Fails);
    if (!made) return std::unexpected(file_failure(FileAction::CreateFolder, shown(rel), made.error()));
    return {};
}

std::expected<Root, OsError> Root::real_folder(const RelPath& rel) const {
    auto made = make_folders(fd_.get(), rel.text(), LinkOnTheWay::IsReplaced);
    if (!made) return std::unexpected(file_failure(FileAction::CreateFolder, shown(rel), made.error()));
    return Root(std::move(*made), at(rel), shown(rel));
}

std::expected<void, OsError> Root::remove(const RelPath& rel) const {
    auto dir = open_parent(rel);
    if (!dir) {
        // Nothing can stand below a missing folder.
        if (dir.error().code() == ENOENT || dir.error().code() == ENOTDIR) return {};
        return std::unexpected(file_failure(FileAction::Remove, shown(rel), dir.error()));
    }
    if (auto gone = remove_entry_at(dir->get(), split(rel).name); !gone)
        return std::unexpected(file_failure(FileAction::Remove, shown(rel), gone.error()));
    return {};
}

std::expected<void, OsError> Root::remove_file(const RelPath& rel) const {
    auto dir = open_parent(rel);
    if (!dir) {
        if (dir.error().code() == ENOENT) return {};
        return std::unexpected(file_failure(FileAction::Remove, shown(rel), dir.error()));
    }
    if (::unlinkat(dir->get(), split(rel).name.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR)
        return std::unexpected(file_failure(FileAction::Remove, shown(rel), OsError::from_errno(errno)));
    return {};
}

std::expected<void, OsError> Root::rename(const RelPath& from, const RelPath& to) const {
    const auto failed = [&](const OsError& e) {
        return std::unexpected(file_failure(FileAction::Rename, shown(from) + " → " + shown(to), e));
    };
    auto a = open_parent(from);
    if (!a) return failed(a.error());
    auto b = open_parent(to);
    if (!b) return failed(b.error());
    if (::renameat(a->get(), split(from).name.c_str(), b->get(), split(to).name.c_str()) != 0)
        return failed(OsError::from_errno(errno));
    return {};
}

bool Root::is_file(const RelPath& rel) const {
    const int fd = resolve_beneath(fd_.get(), rel.text(), O_PATH, 0);
    if (fd < 0) return false;
    const UniqueFd held(fd);
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<std::optional<PathInfo>, OsError> Root::info(const RelPath& rel) const {
    auto dir = open_parent(rel);
    if (!dir) {
        if (dir.error().code() == ENOENT) return std::nullopt;
        return std::unexpected(std::move(dir.error()));
    }
    return entry_info_at(dir->get(), split(rel).name.c_str());
}

std::expected<std::vector<NamedEntry>, OsError> Root::list(const std::optional<RelPath>& rel) const {
    auto dir = open_dir_text(fd_.get(), rel ? rel->text() : std::string());
    if (!dir) return std::unexpected(std::move(dir.error()));
    return list_fd(std::move(*dir));
}

std::expected<void, OsError> Root::write_atomic(const RelPath& rel, std::string_view bytes, unsigned mode) const {
    auto tmp = TempSibling::create(*this, rel, mode);
    if (!tmp) return std::unexpected(std::move(tmp.error()));
    if (auto w = write_all(tmp->fd(), bytes); !w) return std::unexpected(tmp->failure(w.error()));
    return tmp->commit();
}

void remove_leftovers(const Root& root, const std::optional<RelPath>& rel, bool (*also)(std::string_view name)) {
    auto dir = open_dir_text(root.fd(), rel ? rel->text() : std::string());
    if (!dir) return;
    // Only the names are read (no look at each entry): a leftover is known
    // by its name, and what stands there is removed as itself.
    const int listing_fd = ::fcntl(dir->get(), F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) return;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return;
    }
    std::vector<std::string> gone;
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (left_by_a_gone_writer(name) || (also != nullptr && also(name))) gone.emplace_back(name);
    }
    ::closedir(listing);
    for (const auto& name : gone) (void)remove_entry_at(dir->get(), name);
}

}  // namespace orvalis::core
