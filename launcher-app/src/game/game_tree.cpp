#include "game/game_tree.hpp"

#include "text/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace orvalis::app {
namespace {

constexpr std::chrono::milliseconds kTreeStep{20};
// The most of a process's environment that is read.
constexpr std::size_t kEnvironLimit = 1024 * 1024;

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
        if (n <= 0 || env.size() > kEnvironLimit) break;
        env.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    for (std::size_t pos = 0; pos < env.size();) {
        const std::size_t end = std::min(env.find('\0', pos), env.size());
        const std::string_view item = std::string_view(env).substr(pos, end - pos);
        if (prefix ? item.starts_with(entry) : item == entry) return true;
        pos = end + 1;
    }
    return false;
}

}  // namespace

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
        if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
        if (carries(static_cast<pid_t>(pid), entry, prefix)) out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return out;
}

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

}  // namespace orvalis::app
