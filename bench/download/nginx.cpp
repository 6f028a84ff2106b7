/*
 * Starts child processes for the benchmarks and ties one nginx to the lifetime of an object. Both
 * uses go through spawn: run_tool waits for its child at once, while the Nginx constructor keeps
 * the process id, polls the port until it accepts, and leaves stopping to the destructor. An nginx
 * that does not start or listen is recorded in error_, so callers check ok() before they use
 * port().
 */
#include "bench.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace bench {

namespace {

// sin_port stays 0, which makes the kernel choose a free port; getsockname reads it back. The
// socket is closed again so that nginx can bind the number. 0 means no port was found.
int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool accepts(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// `args` needs at least the program name. The pointers lead into its strings, and the null entry
// ends the list. The caller has to wait for the process id it gets.
int spawn(const std::vector<std::string>& args, bool quiet) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

}  // namespace

Nginx::Nginx(const fs::path& root, const fs::path& work) {
    port_ = free_port();
    fs::create_directories(work / "logs");
    const auto conf = work / "nginx.conf";
    // "daemon off" keeps the spawned process as the master, so pid_ is the one to signal. The
    // temporary stream closes at the end of this statement, before nginx reads the file. Doubled
    // braces are fmt's way to write single ones.
    std::ofstream(conf) << fmt::format(R"(daemon off;
master_process on;
worker_processes 2;
pid {work}/nginx.pid;
error_log {work}/logs/error.log warn;
{user}
events {{ worker_connections 4096; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  default_type application/octet-stream;
  client_body_temp_path {work}/body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {root};
  }}
}}
)",
                                       fmt::arg("work", work.string()), fmt::arg("root", root.string()),
                                       fmt::arg("port", port_), fmt::arg("user", ::geteuid() == 0 ? "user root;" : ""));
    pid_ = spawn({"nginx", "-c", conf.string(), "-p", work.string(), "-e", (work / "logs/error.log").string()}, true);
    if (pid_ < 0) {
        error_ = "cannot start nginx";
        return;
    }
    // Waits up to about 5 seconds (200 times 25 ms), less once a connection succeeds.
    for (int i = 0; i < 200 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!accepts(port_))
        error_ = fmt::format("nginx does not listen on {} (see {}/logs/error.log)", port_, work.string());
}

// SIGQUIT lets nginx finish open requests before it exits. This also runs after a listen failure,
// since pid_ is set then too.
Nginx::~Nginx() {
    if (pid_ > 0) {
        ::kill(pid_, SIGQUIT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

int run_tool(const std::vector<std::string>& argv) {
    int pid = spawn(argv, true);
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 is returned as 3; a child killed by signal 9 gives 137, as in a shell.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// "command -v" is built into the shell, hence sh. `name` becomes part of the command text, so it
// must be a plain program name.
bool have_tool(const std::string& name) { return run_tool({"sh", "-c", "command -v " + name}) == 0; }

}  // namespace bench
