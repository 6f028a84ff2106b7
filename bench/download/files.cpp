/*
 * Creates the benchmark's input files and measures outside tools and plain system calls on them.
 * File contents come from generators with fixed seeds, and the record of each file in a set
 * carries its path, size and SHA-256 so that a later fetch can be checked. The fetch timers write
 * the tool's input list first and start the clock afterwards, then run the tool as a child process
 * and wait for it. A failed measurement comes back as -1 in place of a time.
 */
#include "bench.hpp"

#include "crypto/hash.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

namespace bench {

namespace {

// Random words are drawn a whole 64 KiB block at a time, even when less is written: a 1000-byte
// file still advances `rng` by 8192 values. What later files of a set contain depends on that, so
// changing the block size changes them.
void write_random(const fs::path& path, std::uint64_t size, std::mt19937_64& rng) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(8192);
    std::uint64_t left = size;
    while (left > 0) {
        for (auto& w : block) w = rng();
        // The last block is cut to what is left: 100 KiB goes out as 64 KiB and then 36 KiB.
        auto n = std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// One generator supplies sizes and contents in turn, so a file depends on those before it, and a
// larger `count` only adds files at the end. Both `lo` and `hi` can occur as sizes.
std::vector<BenchFile> make_set(const fs::path& root, int count, const char* dir, std::uint64_t lo, std::uint64_t hi,
                                std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::uint64_t> size(lo, hi);
    std::vector<BenchFile> files;
    for (int i = 0; i < count; ++i) {
        BenchFile f;
        // Spreads the files over at most 256 folders by the index: in "small", index 300 becomes
        // small/2c/file-00300.bin.
        f.rel = fmt::format("{}/{:02x}/file-{:05}.bin", dir, i % 256, i);
        f.size = size(rng);
        write_random(root / f.rel, f.size, rng);
        // Reads the file back from disk, which works because write_random has closed its stream by
        // now.
        f.sha256 = orvalis::core::sha256_file(root / f.rel).value();
        files.push_back(std::move(f));
    }
    return files;
}

}  // namespace

std::vector<BenchFile> make_small_set(const fs::path& root, int count) {
    return make_set(root, count, "small", 1024, 64 * 1024, 42);
}

std::vector<BenchFile> make_big_set(const fs::path& root, int count) {
    return make_set(root, count, "big", 10ull << 20, 50ull << 20, 7);
}

// Equal bounds leave one possible size: `mib` 3 makes both 3145728 bytes.
std::vector<BenchFile> make_big_set(const fs::path& root, int count, std::uint64_t mib) {
    return make_set(root, count, "big", mib << 20, mib << 20, 7);
}

void make_file(const fs::path& path, std::uint64_t bytes) {
    std::mt19937_64 rng(1);
    write_random(path, bytes, rng);
}

double time_aria2(const std::string& base, const std::vector<BenchFile>& files, const fs::path& out,
                  const fs::path& work) {
    const auto list = work / "aria2.txt";
    {
        // The stream lives only in this block, so the list is flushed and closed before aria2c
        // opens it. The indented out= line belongs to the URL above it and is taken relative to
        // --dir.
        std::ofstream l(list);
        for (const auto& f : files) l << base << "/" << f.rel << "\n  out=" << f.rel << "\n";
    }
    const auto start = std::chrono::steady_clock::now();
    // One connection per server and no splitting leave the 16 concurrent downloads as the only
    // parallelism.
    int rc = run_tool({"aria2c", "--input-file=" + list.string(), "-j16", "--dir=" + out.string(),
                       "--max-connection-per-server=1", "--split=1", "--file-allocation=none", "--allow-overwrite=true",
                       "--auto-file-renaming=false", "--summary-interval=0", "--console-log-level=error",
                       "--quiet=true", "--auto-save-interval=0", "--disk-cache=16M",
                       // Its asynchronous resolver and IPv6 attempts cost it several times over on loopback.
                       "--async-dns=false", "--disable-ipv6=true"});
    return rc == 0 ? seconds_since(start) : -1;
}

double time_curl(const std::string& base, const std::vector<BenchFile>& files, const fs::path& out,
                 const fs::path& work) {
    const auto cfg = work / "curl.cfg";
    {
        std::ofstream c(cfg);
        for (const auto& f : files)
            c << "url = \"" << base << "/" << f.rel << "\"\noutput = \"" << (out / f.rel).string() << "\"\n";
    }
    const auto start = std::chrono::steady_clock::now();
    // --fail turns an HTTP error status into a failed transfer, where curl would otherwise save
    // the error page as the file.
    int rc = run_tool({"curl", "--silent", "--fail", "--parallel", "--parallel-max", "16", "--create-dirs", "--config",
                       cfg.string()});
    return rc == 0 ? seconds_since(start) : -1;
}

double time_curl_discard(const std::string& base, const std::vector<BenchFile>& files, const fs::path& work) {
    const auto cfg = work / "curl-discard.cfg";
    {
        std::ofstream c(cfg);
        for (const auto& f : files) c << "url = \"" << base << "/" << f.rel << "\"\noutput = \"/dev/null\"\n";
    }
    const auto start = std::chrono::steady_clock::now();
    int rc = run_tool({"curl", "--silent", "--fail", "--parallel", "--parallel-max", "16", "--config", cfg.string()});
    return rc == 0 ? seconds_since(start) : -1;
}

double time_stat_all(const fs::path& dir, std::uint64_t& count) {
    // The names are gathered first, so the time is the stat calls alone.
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) paths.push_back(e.path().string());
    count = paths.size();
    const auto start = std::chrono::steady_clock::now();
    struct stat st {};
    std::uint64_t sum = 0;
    for (const auto& p : paths)
        if (::lstat(p.c_str(), &st) == 0) sum += static_cast<std::uint64_t>(st.st_size);
    const double s = seconds_since(start);
    // Files that were found but add up to no bytes give -1; an empty folder gives a time, with
    // `count` 0.
    return sum == 0 && count != 0 ? -1 : s;
}

// If `to` existed, cp would put the copy inside it, one level deeper.
double time_cp(const fs::path& from, const fs::path& to) {
    const auto start = std::chrono::steady_clock::now();
    int rc = run_tool({"cp", "-r", from.string(), to.string()});
    return rc == 0 ? seconds_since(start) : -1;
}

}  // namespace bench
