/*
 * Lists this process's direct children and reaps the ended ones that no ChildProcess holds. A
 * sweep only remembers a child it finds ended for the first time and collects it if the next sweep
 * finds it ended still. That leaves code which has just spawned a child the time between two
 * sweeps to take hold of it or wait for it.
 */
#include "platform/orphans.hpp"

#include <dirent.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

namespace orvalis::platform {
namespace {

std::set<int> children_of_tasks() {
    std::set<int> out;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return out;
    bool listed = false;
    // A children file lists only what that one thread started, so the files of all threads are
    // joined.
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/children");
        if (!in) continue;
        listed = true;
        int pid = 0;
        while (in >> pid) out.insert(pid);
    }
    ::closedir(tasks);
    if (listed) return out;
    // A kernel without the children files: every process whose parent is this one.
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (const dirent* e = ::readdir(proc)) {
        int pid = 0;
        const std::string_view name(e->d_name);
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command name may itself hold spaces and parentheses, so the last ')' counts: in "42
        // (a) b) S 17" the parent's pid 17 starts four characters after it.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        // ") S PPID ..."
        const auto from = close + 4;
        int ppid = 0;
        std::from_chars(stat.data() + from, stat.data() + stat.size(), ppid);
        if (ppid == self) out.insert(pid);
    }
    ::closedir(proc);
    return out;
}

bool has_ended(int pid) {
    siginfo_t info{};
    int rc;
    do {
        // WNOWAIT leaves the exit status in place for the waitpid in sweep; si_pid stays zero
        // while the child runs.
        rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    return rc == 0 && info.si_pid == pid;
}

}  // namespace

std::vector<int> own_children() {
    const auto set = children_of_tasks();
    return {set.begin(), set.end()};
}

std::vector<int> OrphanReaper::sweep() {
    std::vector<int> reaped;
    std::set<int> ended_now;
    for (int pid : children_of_tasks()) {
        if (is_held_child(pid) || !has_ended(pid)) continue;
        if (!ended_before_.contains(pid)) {
            ended_now.insert(pid);
            continue;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) reaped.push_back(pid);
    }
    // Replaced rather than merged: a pid not newly seen ended in this sweep has to be seen twice
    // again.
    ended_before_ = std::move(ended_now);
    return reaped;
}

}  // namespace orvalis::platform
