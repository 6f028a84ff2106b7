// bench-verify: what the re-check of a no-change sync costs on an installed
// client, next to the floor (one stat per file) and the ceiling (hashing
// every file).
//
//   bench-verify [--small N] [--big N] [--runs N] [--pairs N] [--work DIR]
//
// The client: `big` files of 30 MiB and `small` files of 4-96 KiB spread over
// libraries, asset objects and the game folder, with the hashes.json that a
// first sync leaves. One thread (the full check aside). The cheap figures
// (stat, floor, warm) are taken `pairs` times in turns, after one round
// that is not counted, the order within a round swapped every other round;
// each is the median, with its quartiles and the quartiles of the rounds'
// warm/stat ratios as the spread. The others are the median of `runs`.
//   stat    one stat() per file
//   warm    load hashes.json, plan_libraries, plan_assets, scan and plan the game folder
//   rehash  sha256_file of every file
//   full    the full check (every digest taken afresh: libraries, assets, game
//           folder), on the cores the run may use
//   openssl openssl dgst -sha256 over every file, one file after the other
//   floor   the least system-call work a re-check that refuses links on the
//           way can do on this tree: each folder opened once below its parent
//           without following a link, each file one fstatat relative to its
//           folder, the folders closed in one call; timed call kind by call
//           kind
//   exact floor  the same calls as the re-check makes them: the folders
//           whose files are only looked at opened O_PATH, those of the game
//           folder opened for reading and listed to their end (as the scan
//           must, to find the files the rules remove), then the same fstatat
//           per file and one close of the block

#include "options.hpp"
#include "stats.hpp"

#include "crypto/hash.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
#include "hashcache/hashcache.hpp"
#include "index/model.hpp"
#include "platform_id/platform_id.hpp"
#include "verify/instance_files.hpp"
#include "verify/parallel.hpp"
#include "verify/plan.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orvalis::core;
using bench::make_own_work;
using bench::median;
using bench::Options;
using bench::seconds_since;

constexpr const char* kClient = "bench";

struct Client {
    fs::path data;
    ClientIndex index;
    AssetIndexFile assets;
    std::vector<fs::path> files;  // every file of the installation
    std::uint64_t bytes = 0;
};

class Maker {
public:
    explicit Maker(Client& c) : c_(c), rng_(20261216) {}

    // Random bytes of a size drawn for a small file, or 30 MiB for a big one.
    const std::string& content(bool big) {
        std::uniform_int_distribution<std::uint64_t> size(4 * 1024, 96 * 1024);
        buf_.resize(big ? std::size_t{30} << 20 : size(rng_));
        for (std::size_t i = 0; i + 8 <= buf_.size(); i += 8) {
            const std::uint64_t w = rng_();
            std::memcpy(buf_.data() + i, &w, 8);
        }
        return buf_;
    }

    void write(const std::string& rel_to_data, const std::string& bytes) {
        const auto path = c_.data / rel_to_data;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        c_.files.push_back(path);
        c_.bytes += bytes.size();
    }

private:
    Client& c_;
    std::mt19937_64 rng_;
    std::string buf_;
};

// Libraries hold a quarter of the files, assets half, the game folder the rest.
Client make_client(const fs::path& data, int small, int big) {
    Client c;
    c.data = data;
    Maker make(c);
    const int total = small + big;
    const int libs = total / 4, assets = total / 2, game = total - libs - assets;
    int big_left = big;
    const int big_libs = std::min(big_left, std::max(1, big * 4 / 10));
    big_left -= big_libs;
    const int big_assets = std::min(big_left, big * 3 / 10);
    big_left -= big_assets;
    const int big_game = big_left;

    auto& v = c.index.version.emplace();
    v.id = "1.20.1";
    for (int i = 0; i < libs; ++i) {
        const auto& bytes = make.content(i < big_libs);
        const auto rel = fmt::format("libraries/org/bench/lib{:03}/{}/lib{}.jar", i % 300, i, i);
        make.write(rel, bytes);
        Library lib{fmt::format("org.bench:lib{}:{}", i, i), rel, sha256_hex(bytes), bytes.size(), {}, {}, true};
        // Some libraries carry platform rules, as real version blocks do.
        if (i % 10 == 0) lib.rules = {{RuleAction::Allow, OsRule{std::string(current_platform().os), {}}}};
        if (i == 0) {
            v.client_jar = {rel, lib.sha256, lib.size};
        } else if (i == 1) {
            c.index.guard = FileRef{rel, lib.sha256, lib.size};
        } else {
            v.libraries.push_back(std::move(lib));
        }
    }
    for (int i = 0; i < assets; ++i) {
        const auto& bytes = make.content(i < big_assets);
        const auto hash = sha1_hex(bytes);
        make.write("assets/objects/" + hash.substr(0, 2) + "/" + hash, bytes);
        c.assets.objects[fmt::format("minecraft/sounds/bench/{:05}.ogg", i)] = AssetObject{hash, bytes.size()};
    }
    const auto game_rel = orvalis::core::instance_game_prefix(kClient);
    for (int i = 0; i < game; ++i) {
        const auto& bytes = make.content(i < big_game);
        const auto rel = i % 7 == 0 ? fmt::format("saves/world/region/r.{}.mca", i)
                                    : fmt::format("mods/pack{:02}/mod-{:04}.jar", i % 40, i);
        make.write(game_rel + rel, bytes);
        if (i % 7 != 0) c.index.files.push_back({rel, sha256_hex(bytes), bytes.size(), std::nullopt});
    }
    c.index.profile.sync_rules = {{"**", SyncMode::Verify},
                                  {"saves/**", SyncMode::Ignore},
                                  {"options.txt", SyncMode::Once},
                                  {"{config,mods}/**/*.{toml,json}", SyncMode::Sync}};
    return c;
}

fs::path cache_path(const Client& c) { return c.data / "cache/hashes.json"; }
const RelPath& cache_rel() {
    static const RelPath rel = fixed_path("cache/hashes.json");
    return rel;
}
HashCache load_cache(const Client& c) { return load_hash_cache(Root::open(c.data).value(), cache_rel()); }

// The re-check of a sync in which nothing changed; false when it planned anything.
bool recheck(const Client& c) {
    HashCache cache = load_cache(c);
    auto libs = plan_libraries(c.index, current_platform(), Root::open(c.data).value(), cache, CheckDepth::Quick);
    auto assets = plan_assets(c.assets.objects, Root::open(c.data).value(), CheckDepth::Quick);
    const auto game = orvalis::core::instance_game_folder(c.data, kClient);
    auto local = scan_local_files(game, cache, CheckDepth::Quick, kClient);
    if (!libs || !assets || !local) return false;
    auto inst = plan_instance_files(c.index, {}, kClient, game, *local);
    return inst && libs->jobs.empty() && assets->jobs.empty() && inst->jobs.empty() && inst->removals.empty();
}

// The full check of verify_files_full: every digest read afresh; false when it planned anything.
bool full_check(const Client& c) {
    HashCache cache;
    auto libs = plan_libraries(c.index, current_platform(), Root::open(c.data).value(), cache, CheckDepth::Full);
    auto assets = plan_assets(c.assets.objects, Root::open(c.data).value(), CheckDepth::Full);
    const auto game = orvalis::core::instance_game_folder(c.data, kClient);
    auto local = scan_local_files(game, cache, CheckDepth::Full, kClient);
    if (!libs || !assets || !local) return false;
    auto inst = plan_instance_files(c.index, {}, kClient, game, *local);
    return inst && libs->jobs.empty() && assets->jobs.empty() && inst->jobs.empty() && inst->removals.empty();
}

// openssl dgst -sha256 over the files (listed one a line in `list`): seconds, or -1.
double time_openssl(const fs::path& list) {
    const auto start = std::chrono::steady_clock::now();
    const std::string cmd = "xargs -d '\\n' -a '" + list.string() + "' openssl dgst -sha256 >/dev/null";
    return std::system(cmd.c_str()) == 0 ? seconds_since(start) : -1;
}

// The floor's tree: every folder that holds a file or a folder, parents
// first, each with its parent's index (-1: the data folder) and its name;
// every file with its folder's index and its name.
struct Tree {
    std::vector<std::pair<int, std::string>> folders;
    std::vector<std::pair<int, std::string>> files;
    std::vector<bool> listed;  // per folder: the game folder or below it
};

Tree tree_of(const Client& c) {
    Tree t;
    std::map<std::string, int> index;
    const auto folder_index = [&](const fs::path& rel, auto&& self) -> int {
        if (rel.empty()) return -1;
        const std::string key = rel.generic_string();
        if (auto it = index.find(key); it != index.end()) return it->second;
        const int parent = self(rel.parent_path(), self);
        t.folders.emplace_back(parent, rel.filename().string());
        t.listed.push_back((key + "/").starts_with(orvalis::core::instance_game_prefix(kClient)));
        return index[key] = static_cast<int>(t.folders.size() - 1);
    };
    for (const auto& f : c.files) {
        const fs::path rel = f.lexically_relative(c.data);
        t.files.emplace_back(folder_index(rel.parent_path(), folder_index), rel.filename().string());
    }
    return t;
}

struct Floor {
    double open_s = 0, fstatat_s = 0, close_s = 0;
    double sum() const { return open_s + fstatat_s + close_s; }
};

// One pass of the floor's calls, each kind timed on its own.
std::optional<Floor> floor_once(int data_fd, const Tree& t) {
    Floor f;
    std::vector<int> fds(t.folders.size(), -1);
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < t.folders.size(); ++i) {
        const auto& [parent, name] = t.folders[i];
        fds[i] = ::openat(parent < 0 ? data_fd : fds[static_cast<std::size_t>(parent)], name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    f.open_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    std::size_t ok = 0;
    for (const auto& [folder, name] : t.files) {
        struct stat st {};
        ok += ::fstatat(fds[static_cast<std::size_t>(folder)], name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    f.fstatat_s = seconds_since(start);
    // Closed as the layer closes a run's folders: one call for the block
    // when the numbers are adjacent (they are, opened one after the other).
    const auto [lo, hi] = std::minmax_element(fds.begin(), fds.end());
    const bool block = !fds.empty() && *lo >= 0 && static_cast<std::size_t>(*hi - *lo) + 1 == fds.size();
    start = std::chrono::steady_clock::now();
    if (!block || ::close_range(static_cast<unsigned>(*lo), static_cast<unsigned>(*hi), 0) != 0)
        for (const int fd : fds) ::close(fd);
    f.close_s = seconds_since(start);
    if (ok != t.files.size()) return std::nullopt;
    return f;
}

// One pass of the exact floor's calls: seconds, or nullopt when a call failed.
std::optional<double> exact_floor_once(int data_fd, const Tree& t) {
    std::vector<int> fds(t.folders.size(), -1);
    alignas(8) static char buf[32 * 1024];
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (std::size_t i = 0; i < t.folders.size(); ++i) {
        const auto& [parent, name] = t.folders[i];
        fds[i] = ::openat(parent < 0 ? data_fd : fds[static_cast<std::size_t>(parent)], name.c_str(),
                          (t.listed[i] ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ok = ok && fds[i] >= 0;
        if (ok && t.listed[i]) {
            long n = 0;
            while ((n = ::syscall(SYS_getdents64, fds[i], buf, sizeof buf)) > 0) {
            }
            ok = n == 0;
        }
    }
    std::size_t stated = 0;
    for (const auto& [folder, name] : t.files) {
        struct stat st {};
        stated += ::fstatat(fds[static_cast<std::size_t>(folder)], name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    const auto [lo, hi] = std::minmax_element(fds.begin(), fds.end());
    const bool block = !fds.empty() && *lo >= 0 && static_cast<std::size_t>(*hi - *lo) + 1 == fds.size();
    if (!block || ::close_range(static_cast<unsigned>(*lo), static_cast<unsigned>(*hi), 0) != 0)
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
    const double s = seconds_since(start);
    if (!ok || stated != t.files.size()) return std::nullopt;
    return s;
}

// The same re-check, timed step by step (median of `runs`), to show where the time goes.
void print_steps(const Client& c, int runs) {
    std::vector<double> load, libs, assets, scan, plan;
    const auto game = orvalis::core::instance_game_folder(c.data, kClient);
    for (int r = 0; r < runs; ++r) {
        auto t = std::chrono::steady_clock::now();
        HashCache cache = load_cache(c);
        load.push_back(seconds_since(t));
        t = std::chrono::steady_clock::now();
        (void)plan_libraries(c.index, current_platform(), Root::open(c.data).value(), cache, CheckDepth::Quick);
        libs.push_back(seconds_since(t));
        t = std::chrono::steady_clock::now();
        (void)plan_assets(c.assets.objects, Root::open(c.data).value(), CheckDepth::Quick);
        assets.push_back(seconds_since(t));
        t = std::chrono::steady_clock::now();
        auto local = scan_local_files(game, cache, CheckDepth::Quick, kClient);
        scan.push_back(seconds_since(t));
        t = std::chrono::steady_clock::now();
        (void)plan_instance_files(c.index, {}, kClient, game, local.value());
        plan.push_back(seconds_since(t));
    }
    fmt::print("  warm by step: load {:.6f} s, libraries {:.6f} s, assets {:.6f} s, scan {:.6f} s, plan {:.6f} s\n",
               median(load), median(libs), median(assets), median(scan), median(plan));
}

// The value below which a `q` share of `v` lies (nearest rank); 0 for none.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

int run(Options o, int pairs) {
    const bool own_work = make_own_work(o, "orvalis-bench-verify");
    if (o.work.empty()) return 2;
    const auto data = o.work / "data";
    fs::remove_all(data);
    fmt::print("creating {} small and {} big files under {}\n", o.small, o.big, data.string());
    std::fflush(stdout);
    const Client c = make_client(data, o.small, o.big);

    // The first sync of the installation hashes everything and leaves hashes.json.
    {
        HashCache cache;
        const auto game = orvalis::core::instance_game_folder(c.data, kClient);
        if (!plan_libraries(c.index, current_platform(), Root::open(c.data).value(), cache, CheckDepth::Quick) ||
            !scan_local_files(game, cache, CheckDepth::Quick, kClient) ||
            !save_hash_cache(cache, Root::open(c.data).value(), cache_rel())) {
            std::cerr << "bench-verify: the first sync failed\n";
            return 2;
        }
        fmt::print("hashes.json: {} entries, {} bytes\n", cache.entries.size(), fs::file_size(cache_path(c)));
    }

    const fs::path list = o.work / "files.txt";
    {
        std::ofstream out(list);
        for (const auto& f : c.files) out << f.string() << '\n';
    }
    // ORVALIS_BENCH_RECHECK_ONLY=1: stop (SIGSTOP) once the installation is
    // made, so that a tracer can attach (bench/run-verify --syscalls), then
    // run only the re-check, `runs` times.
    if (const char* only = std::getenv("ORVALIS_BENCH_RECHECK_ONLY"); only && std::string_view(only) == "1") {
        std::fflush(stdout);
        ::raise(SIGSTOP);
        for (int r = 0; r < o.runs; ++r)
            if (!recheck(c)) return 2;
        fmt::print("recheck-only: files={} runs={}\ntraced part done\n", c.files.size(), o.runs);
        std::fflush(stdout);
        // Stopped again so that the tracer leaves before the clean-up.
        ::raise(SIGSTOP);
        fs::remove(list);
        if (own_work) fs::remove_all(o.work);
        return 0;
    }
    std::vector<double> stat_s, warm_s, rehash_s, full_s, openssl_s, open_s, fstatat_s, close_s, exact_s, ratio;
    const Tree tree = tree_of(c);
    const int data_fd = ::open(c.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The cheap figures in turns: stat, floor, warm, then warm, floor, stat,
    // so that neither side always runs first; round 0 warms up and is not kept.
    for (int r = 0; r <= pairs; ++r) {
        double stat_r = 0, warm_r = 0;
        std::optional<Floor> floor;
        const auto take_stat = [&] {
            const auto start = std::chrono::steady_clock::now();
            std::size_t ok = 0;
            for (const auto& f : c.files) {
                struct stat st {};
                ok += ::stat(f.c_str(), &st) == 0;
            }
            stat_r = seconds_since(start);
            return ok == c.files.size();
        };
        const auto take_warm = [&] {
            const auto start = std::chrono::steady_clock::now();
            const bool clean = recheck(c);
            warm_r = seconds_since(start);
            if (!clean) std::cerr << "bench-verify: the re-check of an intact installation planned work\n";
            return clean;
        };
        const bool stat_first = r % 2 == 0;
        if (stat_first && !take_stat()) return 2;
        if (!stat_first && !take_warm()) return 2;
        // The two floors in turns too: the second of them meets the first's
        // folders warm.
        std::optional<double> exact;
        if (!stat_first) exact = exact_floor_once(data_fd, tree);
        floor = floor_once(data_fd, tree);
        if (stat_first) exact = exact_floor_once(data_fd, tree);
        if (!floor || !exact) return 2;
        if (stat_first && !take_warm()) return 2;
        if (!stat_first && !take_stat()) return 2;
        if (r == 0) continue;
        stat_s.push_back(stat_r);
        warm_s.push_back(warm_r);
        ratio.push_back(warm_r / stat_r);
        open_s.push_back(floor->open_s);
        fstatat_s.push_back(floor->fstatat_s);
        close_s.push_back(floor->close_s);
        exact_s.push_back(*exact);
    }
    for (int r = 0; r < o.runs; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (const auto& f : c.files) {
            if (!sha256_file(f)) return 2;
        }
        rehash_s.push_back(seconds_since(start));

        start = std::chrono::steady_clock::now();
        if (!full_check(c)) {
            std::cerr << "bench-verify: the full check of an intact installation planned work\n";
            return 2;
        }
        full_s.push_back(seconds_since(start));
        const double ossl = time_openssl(list);
        if (ossl < 0) {
            std::cerr << "bench-verify: openssl dgst failed\n";
            return 2;
        }
        openssl_s.push_back(ossl);
    }
    ::close(data_fd);
    fs::remove(list);
    print_steps(c, pairs);
    if (own_work) fs::remove_all(o.work);
    else fs::remove_all(data);

    const double s = median(stat_s), w = median(warm_s), h = median(rehash_s), f = median(full_s),
                 x = median(openssl_s);
    fmt::print(
        "median of {} rounds in turns (stat, floor, warm) and of {} runs (the rest), one thread, page cache warm\n",
        pairs, o.runs);
    fmt::print("  stat    {:9.6f} s  ({:.2f} us per file; quartiles {:.6f}-{:.6f} s)\n", s,
               s * 1e6 / static_cast<double>(c.files.size()), quantile(stat_s, 0.25), quantile(stat_s, 0.75));
    fmt::print("  warm    {:9.6f} s  ({:.2f} us per file; quartiles {:.6f}-{:.6f} s)\n", w,
               w * 1e6 / static_cast<double>(c.files.size()), quantile(warm_s, 0.25), quantile(warm_s, 0.75));
    fmt::print("  rehash  {:9.6f} s  ({:.0f} MiB/s)\n", h, static_cast<double>(c.bytes) / (1 << 20) / h);
    fmt::print("  full    {:9.6f} s  ({:.0f} MiB/s, up to {} threads)\n", f,
               static_cast<double>(c.bytes) / (1 << 20) / f, digest_threads());
    fmt::print("  openssl {:9.6f} s  ({:.0f} MiB/s)\n", x, static_cast<double>(c.bytes) / (1 << 20) / x);
    const double n_files = static_cast<double>(c.files.size());
    const double n_folders = static_cast<double>(tree.folders.size());
    const double fl = median(open_s) + median(fstatat_s) + median(close_s);
    fmt::print(
        "  floor   {:9.6f} s  ({} folders: open {:.2f} us, close {:.2f} us each; fstatat {:.2f} us per file;"
        " {:.2f} calls per file)\n",
        fl, tree.folders.size(), median(open_s) * 1e6 / n_folders, median(close_s) * 1e6 / n_folders,
        median(fstatat_s) * 1e6 / n_files, (n_files + n_folders + 1) / n_files);
    fmt::print(
        "floor: files={} folders={} calls_per_file={:.2f} stat_us={:.2f} fstatat_us={:.2f} open_us={:.2f} "
        "close_us={:.2f} floor_s={:.6f} floor_over_stat={:.2f} warm_over_floor={:.2f} exact_floor_s={:.6f} "
        "exact_floor_over_stat={:.2f} warm_over_exact_floor={:.2f}\n",
        c.files.size(), tree.folders.size(), (n_files + n_folders + 1) / n_files, s * 1e6 / n_files,
        median(fstatat_s) * 1e6 / n_files, median(open_s) * 1e6 / n_folders, median(close_s) * 1e6 / n_folders, fl,
        fl / s, w / fl, median(exact_s), median(exact_s) / s, w / median(exact_s));
    fmt::print(
        "verify: files={} bytes={} stat_s={:.6f} warm_s={:.6f} rehash_s={:.6f} warm_over_stat={:.2f} "
        "rehash_over_warm={:.1f} full_s={:.6f} openssl_s={:.6f} full_over_openssl={:.2f} pairs={} "
        "round_ratio_median={:.2f} round_ratio_p25={:.2f} round_ratio_p75={:.2f} round_ratio_min={:.2f} "
        "round_ratio_max={:.2f}\n",
        c.files.size(), c.bytes, s, w, h, w / s, h / w, f, x, f / x, pairs, median(ratio), quantile(ratio, 0.25),
        quantile(ratio, 0.75), quantile(ratio, 0), quantile(ratio, 1));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // "--pairs N" is this benchmark's own; the rest are the shared options.
    int pairs = 41;
    std::vector<char*> args(argv, argv + argc);
    for (std::size_t i = 1; i + 1 < args.size();) {
        if (std::string_view(args[i]) != "--pairs") {
            i += 2;
            continue;
        }
        pairs = std::max(1, std::atoi(args[i + 1]));
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    }
    auto o = bench::parse_options(static_cast<int>(args.size()), args.data(),
                                  {.small = 4990, .big = 10, .runs = 5, .hash_mib = std::nullopt, .work = {}});
    if (!o) {
        std::cerr << "usage: bench-verify [--small N] [--big N] [--runs N] [--pairs N] [--work DIR]\n";
        return 2;
    }
    return run(*o, pairs);
}
