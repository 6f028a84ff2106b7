#pragma once

// The physical bound of a sync on the cores the run may use: what the bytes
// cost at the least, measured on this machine in CPU seconds (user + system)
// of the parts every sync must pay for, beside the loopback floor's wall time.
//
//   fetch   the floor fetch (curl to /dev/null): curl's own CPU time and the
//           server's (the nginx workers', from /proc) over that fetch
//   digest  SHA-256 of the same bytes, file by file, on one thread
//   write   the same bytes written from memory into fresh files below the
//           work folder, in the downloader's pieces of 256 KiB (each file
//           made, written and closed): the page cache's share
//
//   bound_s = max(floor_s, (fetch + digest + write) / cores)
//
// No sync can be faster than moving the bytes over loopback, nor than the CPU
// work of receiving, hashing and writing them spread over every core.

#include "download/bench.hpp"

#include "crypto/digest_stream.hpp"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <ctime>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline double seconds_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU seconds of `who` (RUSAGE_SELF: every thread of this process;
// RUSAGE_CHILDREN: every child reaped so far).
inline double cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
}

// The cores this process may run on (taskset's list).
inline int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// CPU seconds so far of the process `pid` and of its children that still
// run (the nginx master and its workers), from /proc/PID/stat.
inline double process_tree_cpu(int pid) {
    if (pid <= 0) return 0;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double sum = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    while (const dirent* e = ::readdir(proc)) {
        const std::string_view name = e->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
        std::ifstream in(fmt::format("/proc/{}/stat", name));
        const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // "pid (comm) state ppid ..." with utime and stime the 14th and 15th
        // fields; the command name may hold spaces, so fields count from ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::vector<std::string_view> fields;
        std::string_view rest = std::string_view(stat).substr(close + 1);
        while (!rest.empty() && fields.size() < 14) {
            rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
            const auto end = std::min(rest.find(' '), rest.size());
            fields.push_back(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        if (fields.size() < 14) continue;  // fields[0] is the state, [1] the parent, [11] utime, [12] stime
        long self = 0, parent = 0, utime = 0, stime = 0;
        std::from_chars(name.data(), name.data() + name.size(), self);
        std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), parent);
        std::from_chars(fields[11].data(), fields[11].data() + fields[11].size(), utime);
        std::from_chars(fields[12].data(), fields[12].data() + fields[12].size(), stime);
        if (self == pid || parent == pid) sum += static_cast<double>(utime + stime) / tick;
    }
    ::closedir(proc);
    return sum;
}

// The process id that nginx wrote to its pid file, or 0.
inline int nginx_pid(const fs::path& pid_file) {
    std::ifstream in(pid_file);
    int pid = 0;
    in >> pid;
    return pid;
}

// CPU seconds of SHA-256 over as many bytes as `files` hold, one digest per
// file fed in pieces of 256 KiB as the downloader feeds it, on this thread.
// The bytes come from memory: the digest's own cost, not the disk's.
inline double sha256_cpu(const std::vector<BenchFile>& files) {
    std::string piece(256 * 1024, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>((i * 2654435761U) >> 13);
    timespec a{}, b{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    std::size_t sink = 0;
    for (const auto& f : files) {
        orvalis::core::DigestStream d(orvalis::core::DigestStream::Kind::Sha256);
        for (std::uint64_t left = f.size; left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
            d.update(std::string_view(piece).substr(0, n));
            left -= n;
        }
        sink += d.finish_hex().size();
    }
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    if (sink == 0 && !files.empty()) return -1;
    return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

// CPU seconds of writing as many bytes as `files` hold into fresh files
// below `dir` (which must not exist; its folders are made first and not
// counted), each made, written in pieces of 256 KiB and closed, on this
// thread; -1 when a write fails.
inline double write_cpu(const std::vector<BenchFile>& files, const fs::path& dir) {
    const std::string piece(256 * 1024, '\x5a');
    std::vector<std::string> paths;
    for (const auto& f : files) {
        const fs::path p = dir / f.rel;
        fs::create_directories(p.parent_path());
        paths.push_back(p.string());
    }
    timespec a{}, b{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int fd = ::open(paths[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return -1;
        for (std::uint64_t left = files[i].size; left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
            const auto w = ::write(fd, piece.data(), n);
            if (w <= 0) {
                ::close(fd);
                return -1;
            }
            left -= static_cast<std::uint64_t>(w);
        }
        ::close(fd);
    }
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

// The CPU seconds of each part of the bound, for one run.
struct BoundParts {
    double fetch_client = 0;  // curl's, over the floor fetch
    double fetch_server = 0;  // nginx's, over the floor fetch
    double digest = 0;        // SHA-256 of the bytes on one thread
    double write = 0;         // writing the bytes into fresh files
    double cpu() const { return fetch_client + fetch_server + digest + write; }
};

inline double bound_seconds(double floor_s, double cpu_s, int cores) {
    return std::max(floor_s, cpu_s / static_cast<double>(std::max(cores, 1)));
}

}  // namespace bench
