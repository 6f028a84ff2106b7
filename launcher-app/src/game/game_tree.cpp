/*
 * Finds, kills and waits out the processes of a game by scanning /proc. One set of overloads knows
 * a game by its mark in the environment alone; the other starts from a GameProcess and adds the
 * leader's session, orphans the launcher adopted, and descendants. The kill and wait functions
 * repeat such a scan until it comes back empty or their time is up. The scan for a GameProcess
 * takes the running-games lock and the game's orphans lock itself, so callers come without them,
 * and it also reaps the game's ended orphans.
 */
#include "game/game_tree.hpp"

#include "game/games.hpp"
#include "text/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace orvalis::app {
namespace {

// The pause between two scans while a tree is being killed or waited for.
constexpr std::chrono::milliseconds kTreeStep{20};
// The most of a process's environment that is read.
constexpr std::size_t kEnvironLimit = 1024 * 1024;

// Looks for the entry among the NUL-separated strings of the process's environment. Without
// `prefix` the whole string must match, so a mark ending in "#1" does not match one ending in
// "#12". A process that is gone or cannot be read counts as not carrying it.
bool carries(pid_t pid, std::string_view entry, bool prefix) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string env;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The size is tested before appending, so up to one buffer more than the limit can be
        // kept.
        if (n <= 0 || env.size() > kEnvironLimit) break;
        env.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    for (std::size_t pos = 0; pos < env.size();) {
        // A last string without its NUL ends at the end of what was read.
        const std::size_t end = std::min(env.find('\0', pos), env.size());
        const std::string_view item = std::string_view(env).substr(pos, end - pos);
        if (prefix ? item.starts_with(entry) : item == entry) return true;
        pos = end + 1;
    }
    return false;
}

struct ProcessInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t session = 0;
    bool ended = false;  // a zombie, waiting to be reaped
};

// Parent, session and state of the process, from /proc/<pid>/stat.
std::optional<ProcessInfo> process_info(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The fields needed stand right after the name, so a line cut at 1023 bytes still has them.
    char buf[1024];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    buf[n] = '\0';
    // "pid (name) S ppid pgrp session ...": the name may hold anything but
    // ends at the last ')'.
    const char* close = std::strrchr(buf, ')');
    if (close == nullptr) return std::nullopt;
    char state = 0;
    long ppid = 0, group = 0, session = 0;
    // From "42 (a) b) S 7 42 40 ..." this takes state S, parent 7 and session 40; the group is
    // read only to reach the session.
    if (std::sscanf(close + 1, " %c %ld %ld %ld", &state, &ppid, &group, &session) != 4) return std::nullopt;
    return ProcessInfo{.pid = pid,
                       .ppid = static_cast<pid_t>(ppid),
                       .session = static_cast<pid_t>(session),
                       .ended = state == 'Z' || state == 'X'};
}

// Whether the process holds a descriptor of the file (device, inode).
bool holds_file(pid_t pid, std::uint64_t device, std::uint64_t inode) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
    DIR* fds = ::opendir(path);
    if (fds == nullptr) return false;
    bool holds = false;
    while (const dirent* e = ::readdir(fds)) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        // With flags 0 the link is followed, so this is the open file itself and not the entry in
        // /proc. Inode numbers repeat across devices, hence both are compared.
        if (::fstatat(::dirfd(fds), e->d_name, &st, 0) == 0 && st.st_dev == device && st.st_ino == inode) {
            holds = true;
            break;
        }
    }
    ::closedir(fds);
    return holds;
}

// Not one moment's picture: a process that ends between the listing and the read of its stat is
// left out.
std::vector<ProcessInfo> all_processes() {
    std::vector<ProcessInfo> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Only names that are a number through to the end are processes; "self" or "net" are
        // passed over.
        if (end == e->d_name || *end != '\0' || pid <= 0) continue;
        if (auto info = process_info(static_cast<pid_t>(pid))) out.push_back(*info);
    }
    ::closedir(proc);
    return out;
}

}  // namespace

// Client "a" with data folder "/d" gives "a@/d". Each launch appends "#" and its own hex digits,
// so this text is the common prefix of the client's launches from this data folder.
std::string game_mark(const AppState& state, std::string_view client_id) {
    return std::string(client_id) + "@" + core::utf8_lossy(state.data_dir.native());
}

std::string game_mark_entry(const AppState& state, std::string_view client_id) {
    return std::string(kGameMarkVariable) + "=" + game_mark(state, client_id);
}

std::vector<pid_t> game_tree(std::string_view mark, bool prefix) {
    const std::string entry = std::string(kGameMarkVariable) + "=" + std::string(mark);
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    const pid_t self = ::getpid();
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // The launcher may carry a mark itself, inherited from whatever started it, and must not
        // end up in a list that gets killed.
        if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
        if (carries(static_cast<pid_t>(pid), entry, prefix)) out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return out;
}

// Scans again after each round of signals, since a process may have started another before it
// died. True comes only from an empty scan; even a limit of zero sends one round.
bool kill_game_tree(std::string_view mark, std::chrono::milliseconds limit, bool prefix) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = game_tree(mark, prefix);
        if (left.empty()) return true;
        for (pid_t pid : left) ::kill(pid, SIGKILL);
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kTreeStep);
    }
}

bool wait_game_tree_gone(std::string_view mark, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (game_tree(mark).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kTreeStep);
    }
}

std::vector<pid_t> game_tree(AppState& state, GameProcess& game) {
    const pid_t self = ::getpid();
    const pid_t own_session = ::getsid(0);
    const pid_t leader = game.process.pid();
    // Only a subreaper is given orphans; any other child in a session of its
    // own was started so on purpose.
    int subreaper = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0) != 0) subreaper = 0;
    // The leaders of the run's other games are the launcher's children as
    // well: they and theirs are never this game's.
    std::set<pid_t> others;
    {
        std::scoped_lock lock(state.running_games.mutex);
        for (const auto& [id, other] : state.running_games.entries)
            if (other && other.get() != &game) others.insert(other->process.pid());
    }
    const std::string entry = std::string(kGameMarkVariable) + "=" + game.tree_mark;
    const auto processes = all_processes();
    std::multimap<pid_t, const ProcessInfo*> children;
    // These pointers lead into `processes`, which must not change while they are in use.
    std::vector<const ProcessInfo*> todo;
    std::set<pid_t> found;
    auto take = [&](const ProcessInfo& p) {
        // Taking the launcher would pull in all its children through the walk below. `found` lets
        // each process through once, however many ways lead to it.
        if (p.pid == self || others.contains(p.pid) || !found.insert(p.pid).second) return;
        todo.push_back(&p);
    };
    for (const auto& p : processes) {
        children.emplace(p.ppid, &p);
        // Session 0 belongs to kernel threads, so a leader of 0 must not match by session.
        if (p.pid == leader || (leader > 0 && p.session == leader)) {
            take(p);
        } else if (subreaper != 0 && p.ppid == self && p.session != own_session && !others.contains(p.pid)) {
            // An orphan the launcher adopted (the launcher's own helpers, such
            // as a session bus it started, come so too): the game's when it
            // holds the game's folder lock, which every process of the game
            // inherits.
            std::scoped_lock lock(game.orphans_mutex);
            // Remembered because an ended process has no descriptors left to check: only this
            // tells that a zombie is the game's and may be reaped.
            if (game.orphans.contains(p.pid)) {
                take(p);
            } else if (!p.ended && game.lock_inode != 0 && holds_file(p.pid, game.lock_device, game.lock_inode)) {
                game.orphans.insert(p.pid);
                take(p);
            }
        } else if (!game.tree_mark.empty() && !p.ended && carries(p.pid, entry, false)) {
            take(p);
        }
    }
    std::vector<pid_t> live;
    // Descendants are walked only now that `children` is complete, as a child can be listed before
    // its parent. They need no mark or session of their own.
    while (!todo.empty()) {
        const ProcessInfo* p = todo.back();
        todo.pop_back();
        auto [from, to] = children.equal_range(p->pid);
        for (auto it = from; it != to; ++it) take(*it->second);
        if (!p->ended) {
            // Zombies are not counted: with leader 100 ended and 101 still running, the result is
            // just 101, so nobody waits here for the leader to be reaped.
            live.push_back(p->pid);
        } else if (p->ppid == self && p->pid != leader) {
            // An ended orphan of the game: nobody else waits for it. The
            // leader is reaped by its own watcher.
            if (::waitpid(p->pid, nullptr, WNOHANG) == p->pid) {
                // Once reaped, the pid can be given to a stranger, which would pass for this
                // game's orphan if it stayed in the set.
                std::scoped_lock lock(game.orphans_mutex);
                game.orphans.erase(p->pid);
            }
        }
    }
    return live;
}

bool kill_game_tree(AppState& state, GameProcess& game, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = game_tree(state, game);
        if (left.empty()) return true;
        for (pid_t pid : left) ::kill(pid, SIGKILL);
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kTreeStep);
    }
}

// Sends no signal, but each scan reaps the game's ended orphans. On false the exit watcher goes on
// to kill what is left.
bool wait_game_tree_gone(AppState& state, GameProcess& game, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (game_tree(state, game).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kTreeStep);
    }
}

}  // namespace orvalis::app
