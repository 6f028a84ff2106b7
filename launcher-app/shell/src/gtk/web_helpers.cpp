// WebKit's helpers (web and network processes, each behind its sandbox's
// bubblewrap, and the sandbox's bus proxy) ended by pid. WebKit's own end of
// a view's web process does not always reach it (a view's process started
// again after a restart has been seen to outlive it), the outer bubblewrap
// has no death signal of its own, and a stopped web process never sees its
// connection close: left alone, such a tree outlives the program, and the
// program, being the subreaper of what it starts, hands it to init stopped.

#include "gtk/shell_impl.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace orvalis::shell {
namespace {

struct Proc {
    pid_t pid = 0;
    pid_t ppid = 0;
    std::vector<std::string> argv;
};

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Proc> processes() {
    std::vector<Proc> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || end == e->d_name || *end != '\0') continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        const std::string stat = read_all(dir + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        // "<pid> (<comm>) <state> <ppid> ..."
        Proc p;
        p.pid = static_cast<pid_t>(pid);
        p.ppid = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
        const std::string cmdline = read_all(dir + "/cmdline");
        for (std::size_t at = 0; at < cmdline.size();) {
            const auto nul = cmdline.find('\0', at);
            const auto stop = nul == std::string::npos ? cmdline.size() : nul;
            p.argv.push_back(cmdline.substr(at, stop - at));
            at = stop + 1;
        }
        out.push_back(std::move(p));
    }
    ::closedir(proc);
    return out;
}

std::string_view base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_web_helper(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    const bool wrapped = base_name(argv.front()) == "bwrap";
    for (const auto& arg : argv) {
        const std::string_view name = base_name(arg);
        if (name.starts_with("WebKit") && name.ends_with("Process") && name.size() > 13) return true;
        if (wrapped && name == "xdg-dbus-proxy") return true;
    }
    return false;
}

void kill_web_helpers() {
    const pid_t self = ::getpid();
    const auto all = processes();
    std::multimap<pid_t, pid_t> children;
    for (const auto& p : all) children.emplace(p.ppid, p.pid);
    std::vector<pid_t> todo;
    for (const auto& p : all)
        if (p.ppid == self && is_web_helper(p.argv)) todo.push_back(p.pid);
    // A helper and all below it: SIGKILL ends a stopped process as well.
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        ::kill(pid, SIGKILL);
        auto [from, to] = children.equal_range(pid);
        for (auto it = from; it != to; ++it) todo.push_back(it->second);
    }
}

}  // namespace orvalis::shell
