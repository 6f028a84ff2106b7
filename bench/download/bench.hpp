#pragma once

// Pieces of the download benchmark: the file set, the nginx that serves it,
// and running the other tools as child processes.

#include "stats.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

struct BenchFile {
    std::string rel;  // path under the served root, also the URL path
    std::uint64_t size = 0;
    std::string sha256;
};

// Writes `count` files of 1-64 KiB under root/small and `big` files of
// 10-50 MiB under root/big, with deterministic content.
std::vector<BenchFile> make_small_set(const fs::path& root, int count);
std::vector<BenchFile> make_big_set(const fs::path& root, int count);
// `count` big files of `mib` MiB each under root/big.
std::vector<BenchFile> make_big_set(const fs::path& root, int count, std::uint64_t mib);
// A file of `bytes` bytes for the hashing benchmark.
void make_file(const fs::path& path, std::uint64_t bytes);

class Nginx {
public:
    // Serves `root` on a free loopback port with a configuration of its own under `work`.
    Nginx(const fs::path& root, const fs::path& work);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;
    bool ok() const { return pid_ > 0 && error_.empty(); }
    int port() const { return port_; }
    const std::string& error() const { return error_; }

private:
    int pid_ = -1;
    int port_ = 0;
    std::string error_;
};

// Runs argv (the first entry looked up in PATH) with stdout and stderr to
// /dev/null; answers its exit code, or -1 when it could not start.
int run_tool(const std::vector<std::string>& argv);
bool have_tool(const std::string& name);

// aria2c fetching `files` from `base` into `out` (its input list under
// `work`), 16 at a time: the seconds it took, or -1 when it failed.
double time_aria2(const std::string& base, const std::vector<BenchFile>& files, const fs::path& out,
                  const fs::path& work);

// curl --parallel --parallel-max 16 (curl -Z) fetching `files` from `base`
// into `out` (its configuration under `work`): seconds, or -1 on failure.
double time_curl(const std::string& base, const std::vector<BenchFile>& files, const fs::path& out,
                 const fs::path& work);

// The same fetch with every body thrown away (--output /dev/null): what
// moving the bytes over loopback costs, without the disk.
double time_curl_discard(const std::string& base, const std::vector<BenchFile>& files, const fs::path& work);

// One lstat(2) of every file below `dir`, in the order a walk meets them:
// seconds, and the number of files in `count`.
double time_stat_all(const fs::path& dir, std::uint64_t& count);

// cp -r of the folder `from` to `to` (which must not exist): seconds, or -1.
double time_cp(const fs::path& from, const fs::path& to);

}  // namespace bench
