// bench-download: times the launcher's download_all (16 workers, every file
// verified with SHA-256) against aria2c -j16 and curl --parallel-max 16 on
// the same files from the same local nginx, and sha256_file/sha1_file
// against `openssl dgst` on one large file.
//
//   bench-download [--small N] [--big N] [--runs N] [--hash-mib N] [--work DIR]

#include "bench.hpp"
#include "options.hpp"

#include "crypto/hash.hpp"
#include "fetcher/fetcher.hpp"
#include "fsutil/root.hpp"
#include "net/downloader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace bench {
namespace {

// Used both for what a set should come to and for what a tool left on disk, so that the two can be
// compared.
struct Totals {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

// A folder that does not exist counts as empty; the directory iterator would throw on it.
Totals count_files(const fs::path& dir) {
    Totals t;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return t;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) {
            ++t.files;
            t.bytes += e.file_size();
        }
    return t;
}

// Clears the last tool's output before the next attempt. Files left over would be counted as the
// next tool's own and could hide a failed fetch.
void reset(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

std::uint64_t total_bytes(const std::vector<BenchFile>& files) {
    std::uint64_t n = 0;
    for (const auto& f : files) n += f.size;
    return n;
}

// One tool's attempt: seconds, or a negative value when it failed.
double time_download_all(const std::string& base, const std::vector<BenchFile>& files, const fs::path& out) {
    // Each job keeps a pointer to this root, so it must stay alive and in place until download_all
    // returns.
    auto root = orvalis::core::Root::open_created(out);
    if (!root) return -1;
    std::vector<orvalis::core::DownloadJob> jobs;
    jobs.reserve(files.size());
    for (const auto& f : files) {
        auto place = orvalis::core::checked_relative_path(f.rel);
        if (!place) return -1;
        // The URL stays relative here, since the base address goes to the Fetcher below.
        jobs.push_back(
            {.url = f.rel, .sha256 = f.sha256, .sha1 = "", .size = f.size, .root = &*root, .place = std::move(*place)});
    }
    std::atomic<bool> cancel{false};
    // Building the jobs is not timed, but creating the fetcher is, just as the other tools'
    // start-up falls within their times.
    const auto start = std::chrono::steady_clock::now();
    auto fetcher = orvalis::app::Fetcher::create(base);
    if (!fetcher) return -1;
    auto r = orvalis::core::download_all(
        *fetcher, jobs, 16, [](orvalis::core::Progress) {}, cancel);
    const double s = seconds_since(start);
    if (!r) {
        std::cerr << "download_all: " << r.error().text() << "\n";
        return -1;
    }
    return s;
}

// `times` holds successful attempts only. A single failure sets `failed` for good, whatever the
// other runs gave.
struct Row {
    std::string tool;
    std::vector<double> times;
    bool failed = false;
};

// Each round runs every tool once, so a machine that slows down or speeds up over time affects
// them all alike. The output folder is emptied before each attempt and removed at the end.
void bench_set(const std::string& title, const std::string& base, const std::vector<BenchFile>& files,
               const fs::path& work, int runs) {
    const auto out = work / "out";
    // The order matters: the index picks the function to time in the loop below, and row 0 is the
    // one the ratios are built on.
    std::vector<Row> rows{
        {"download_all -j16 (sha256 verified)", {}}, {"aria2c -j16", {}}, {"curl --parallel-max 16", {}}};
    const Totals expected{files.size(), total_bytes(files)};
    for (int r = 0; r < runs; ++r) {
        for (std::size_t t = 0; t < rows.size(); ++t) {
            reset(out);
            double s = t == 0   ? time_download_all(base, files, out)
                       : t == 1 ? time_aria2(base, files, out, work)
                                : time_curl(base, files, out, work);
            auto got = count_files(out);
            // Success reported by the tool is not enough; the file count and the byte total must
            // match exactly. With 4000 files expected, 3999 on disk is a failure even after exit
            // code 0.
            if (s < 0 || got.files != expected.files || got.bytes != expected.bytes) {
                rows[t].failed = true;
                std::cerr << rows[t].tool << ": failed (files " << got.files << "/" << expected.files << ")\n";
            } else {
                rows[t].times.push_back(s);
            }
        }
    }
    fs::remove_all(out);
    fmt::print("\n{}: {} files, {:.1f} MiB, median of {} runs\n", title, files.size(),
               static_cast<double>(expected.bytes) / (1 << 20), runs);
    const double ours = median(rows[0].times);
    for (const auto& row : rows) {
        // One failed attempt drops the whole row, so a printed median always rests on the full
        // number of runs named in the title.
        if (row.failed || row.times.empty()) {
            fmt::print("  {:<38} failed\n", row.tool);
            continue;
        }
        const double m = median(row.times);
        // A ratio below 1 means download_all was faster: 0.8 s against 1.0 s prints 0.80.
        fmt::print("  {:<38} {:8.3f} s  {:8.1f} MiB/s  ratio download_all/this {:.2f}\n", row.tool, m,
                   static_cast<double>(expected.bytes) / (1 << 20) / m, ours / m);
    }
}

double time_hash(const fs::path& file, bool sha256) {
    const auto start = std::chrono::steady_clock::now();
    auto r = sha256 ? orvalis::core::sha256_file(file) : orvalis::core::sha1_file(file);
    return r ? seconds_since(start) : -1;
}

// Includes starting the openssl process, a cost time_hash does not have and which weighs less the
// larger the file is.
double time_openssl(const fs::path& file, bool sha256) {
    const auto start = std::chrono::steady_clock::now();
    int rc = run_tool({"openssl", "dgst", sha256 ? "-sha256" : "-sha1", file.string()});
    return rc == 0 ? seconds_since(start) : -1;
}

// Both sides read the same file in turn within each run, so they meet the same cache state. The
// file is removed at the end.
void bench_hash(const fs::path& work, std::uint64_t mib, int runs) {
    const auto file = work / "hash.bin";
    make_file(file, mib << 20);
    fmt::print("\nhashing a {} MiB file (page cache warm), median of {} runs\n", mib, runs);
    for (bool sha256 : {true, false}) {
        time_hash(file, sha256);  // warm the page cache
        std::vector<double> ours, theirs;
        for (int r = 0; r < runs; ++r) {
            ours.push_back(time_hash(file, sha256));
            theirs.push_back(time_openssl(file, sha256));
        }
        const double a = median(ours), b = median(theirs);
        const char* name = sha256 ? "sha256" : "sha1";
        // For a 1024 MiB file, a median of 0.5 s prints as 2048 MiB/s. The ratio is ours over
        // openssl's, so below 1 means ours was faster.
        fmt::print("  {}_file {:7.3f} s ({:6.0f} MiB/s)   openssl dgst -{} {:7.3f} s ({:6.0f} MiB/s)   ratio {:.2f}\n",
                   name, a, static_cast<double>(mib) / a, name, b, static_cast<double>(mib) / b, a / b);
    }
    fs::remove(file);
}

// Answers 2 when a tool, the work folder or nginx is not to be had, else 0. A failed attempt shows
// only in its table row and leaves the exit code alone. The options are taken by value because
// make_own_work fills in the folder.
int run(Options o) {
    for (const char* tool : {"nginx", "aria2c", "curl", "openssl"})
        if (!have_tool(tool)) {
            std::cerr << "bench-download: " << tool << " is missing (bench/run-download installs it)\n";
            return 2;
        }
    const bool own_work = make_own_work(o, "orvalis-bench");
    // make_own_work answers false both for a folder the user gave and for a failure, so only the
    // empty path tells them apart. The reason has been printed by then.
    if (o.work.empty()) return 2;
    // nginx's workers must be able to read the files.
    fs::permissions(o.work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const auto root = o.work / "www";
    fmt::print("creating {} small and {} big files under {}\n", o.small, o.big, root.string());
    // Creating the files can take a while; without the flush a buffered stdout would show the line
    // only later.
    std::fflush(stdout);
    auto small = make_small_set(root, o.small);
    auto big = make_big_set(root, o.big);
    int rc = 0;
    {
        // The inner block ends nginx's life before the files it serves are deleted below.
        Nginx nginx(root, o.work / "nginx");
        if (!nginx.ok()) {
            std::cerr << "bench-download: " << nginx.error() << "\n";
            rc = 2;
        } else {
            const std::string base = fmt::format("http://127.0.0.1:{}", nginx.port());
            bench_set("small files (1-64 KiB)", base, small, o.work, o.runs);
            // Big files get about half the rounds: 3 runs become 2, 10 become 6, and 1 stays 1.
            bench_set("big files (10-50 MiB)", base, big, o.work, std::max(1, o.runs / 2 + 1));
        }
    }
    fs::remove_all(root);
    // --hash-mib 0 turns the hashing part off. Its 3 runs do not follow --runs.
    if (rc == 0 && o.hash_mib.value_or(0) > 0) bench_hash(o.work, *o.hash_mib, 3);
    // A folder given with --work stays, along with nginx's configuration and logs.
    if (own_work) fs::remove_all(o.work);
    return rc;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    // hash_mib needs a value here, because parse_options refuses --hash-mib when the default has
    // none.
    auto o = bench::parse_options(argc, argv, {.small = 4000, .big = 4, .runs = 3, .hash_mib = 1024, .work = {}});
    if (!o) {
        std::cerr << "usage: bench-download [--small N] [--big N] [--runs N] [--hash-mib N] [--work DIR]\n";
        return 2;
    }
    return bench::run(*o);
}
