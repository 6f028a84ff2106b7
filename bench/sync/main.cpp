// The whole sync against a local nginx: 4,000 files of 1-64 KiB and 4 of
// 10-50 MiB as one client's instance files (signed index, runtimes index and
// a small runtime, configuration), timed five ways, median of N runs:
//   first   run_pipeline into an empty data directory
//   curl    curl -Z --parallel-max 16 fetching the same files from the same server
//   cp      cp -r of the published tree (the machine's floor for writing it)
//   floor   the same curl fetch with every body thrown away (the loopback's own cost)
//   aria2c  aria2c -j16 fetching the same files (left out with --aria2c 0)
//   resync  run_pipeline again with nothing changed
//   stat    one lstat of every file the sync placed
// and the growth of the process's peak memory over the first sync, per file.
// The last line reads
//   sync: files=N first_s=F curl_s=C cp_s=P over_curl=F/C over_cp=F/P floor_s=L over_floor=F/L resync_s=S
//         stat_s=T resync_over_stat=S/T kib_per_file=K [aria2c_s=A first_over_aria2c=F/A]
//         fetch_cpu_s=X server_cpu_s=V sha_cpu_s=H write_cpu_s=Q cores=N bound_s=B over_bound=F/B
//         first_cpu_s=U first_server_cpu_s=W cp_cpu_s=P client_fetch_s=G client_fetch_cpu_s=Z
// where bound_s = max(floor_s, (X + V + H + Q) / N) (see sync/bound.hpp), U
// and W are the CPU seconds of the first sync itself and of the server over
// it, and P those of cp -r (which also reads what it copies); G and Z are the
// wall and CPU seconds of the floor fetch made by the launcher's own HTTP
// client (see sync/client.hpp).

#include "download/bench.hpp"
#include "options.hpp"
#include "sync/bound.hpp"
#include "sync/client.hpp"

#include "crypto/ed25519.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "fsutil/instance_layout.hpp"
#include "pipeline/sync.hpp"
#include "testing/signing.hpp"

#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {
namespace {

constexpr std::string_view kClient = "bench";

void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A tar.gz with bin/java, made by tar(1).
std::string runtime_archive(const fs::path& work) {
    const fs::path jre = work / "jre";
    write(jre / "bin/java", "#!/bin/sh\necho bench\n");
    fs::permissions(jre / "bin/java", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    const fs::path archive = work / "jre.tar.gz";
    if (run_tool({"tar", "-C", jre.string(), "-czf", archive.string(), "bin"}) != 0) return {};
    return read(archive);
}

// Publishes the client under root (dl/ and api/v1/config) and answers the file list.
std::optional<std::vector<BenchFile>> publish(const fs::path& root, const fs::path& work, const Options& o,
                                              const orvalis::testing::SigningKey& key) {
    const fs::path main = root / "dl/clients" / kClient / "main";
    auto small = make_small_set(main, o.small);
    auto big = o.big_mib != 0 ? make_big_set(main, o.big, o.big_mib) : make_big_set(main, o.big);
    std::vector<BenchFile> files = small;
    files.insert(files.end(), big.begin(), big.end());

    std::string entries;
    for (const auto& f : files)
        entries += fmt::format(R"({}{{"path":"{}","sha256":"{}","size":{}}})", entries.empty() ? "" : ",", f.rel,
                               f.sha256, f.size);
    const std::string index = fmt::format(
        R"({{"formatVersion":1,"clientId":"{}","generatedAt":"2026-12-01T10:00:00Z","profile":{{"name":"bench",)"
        R"("game":"hytale","access":{{"visible":true}},"runtime":"jre","jvm":{{"memory":{{"defaultMb":1024,"minMb":512,"maxMb":2048}}}},)"
        R"("syncRules":[{{"path":"**","mode":"verify"}}]}},"files":[{}]}})",
        kClient, entries);
    const std::string jre = runtime_archive(work);
    if (jre.empty()) return std::nullopt;
    const std::string manifest =
        fmt::format(R"({{"files":[{{"path":"bin/java","sha256":"{}","size":{},"executable":true}}]}})",
                    orvalis::core::sha256_hex("#!/bin/sh\necho bench\n"), 21);
    const std::string runtimes = fmt::format(
        R"({{"formatVersion":1,"runtimes":{{"jre":{{"major":17,"platforms":{{"linux-x64":{{"archive":"runtimes/jre/linux.tar.gz",)"
        R"("sha256":"{}","size":{},"manifest":"runtimes/jre/manifest.json","manifestSha256":"{}"}}}}}}}}}})",
        orvalis::core::sha256_hex(jre), jre.size(), orvalis::core::sha256_hex(manifest));
    auto signed_index = orvalis::testing::sign_document(index, key);
    auto signed_runtimes = orvalis::testing::sign_document(runtimes, key);
    if (!signed_index || !signed_runtimes) return std::nullopt;
    write(root / "dl/clients" / kClient / "index.json", *signed_index);
    write(root / "dl/runtimes/index.json", *signed_runtimes);
    write(root / "dl/runtimes/jre/linux.tar.gz", jre);
    write(root / "dl/runtimes/jre/manifest.json", manifest);
    write(root / "api/v1/config",
          R"({"minLauncherVersion":"0.3.0","deepLinkScheme":"orvalis","authLoginUrl":"x","regions":[],)"
          R"("guard":{"path":"g","sha256":"0"},"authlibInjector":null,"hytaleSessionUrl":null})");
    for (auto& f : files) f.rel = fmt::format("dl/clients/{}/main/{}", kClient, f.rel);
    return files;
}

double time_sync(orvalis::app::AppState& state) {
    const auto start = std::chrono::steady_clock::now();
    auto r = orvalis::app::run_pipeline(state, kClient, orvalis::core::CheckDepth::Quick);
    const double s = seconds_since(start);
    if (!r) {
        std::cerr << "sync: " << orvalis::core::error_text(r.error()) << "\n";
        return -1;
    }
    return s;
}

// Every published file under dir with its size: a run that fetched less than that is no figure.
bool complete(const fs::path& dir, const std::vector<BenchFile>& files, std::string_view prefix, const char* what) {
    for (const auto& f : files) {
        const fs::path p = dir / std::string_view(f.rel).substr(prefix.size());
        std::error_code ec;
        const auto size = fs::file_size(p, ec);
        if (ec || size != f.size) {
            std::cerr << "bench-sync: " << what << " left " << p.string() << (ec ? " missing" : " at the wrong size")
                      << "\n";
            return false;
        }
    }
    return true;
}

// The process's peak resident memory so far, in KiB.
long peak_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The machine's load average (1, 5, 15 minutes) as /proc/loadavg has it: figures taken
// beside other work mean little, so every run says what else was going on.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) return "unknown";
    return fmt::format("{} {} {}", one, five, fifteen);
}

int run(Options o) {
    for (const char* tool : {"nginx", "aria2c", "curl", "cp", "tar"})
        if ((o.aria2c || std::string_view(tool) != "aria2c") && !have_tool(tool)) {
            std::cerr << "bench-sync: " << tool << " is missing (bench/run-sync installs it)\n";
            return 2;
        }
    const bool own_work = make_own_work(o, "orvalis-bench-sync");
    if (o.work.empty()) return 2;
    fs::permissions(o.work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    std::array<std::uint8_t, 32> seed{};
    if (!orvalis::core::random_bytes(seed)) return 2;
    auto key = orvalis::testing::SigningKey::from_seed(seed);
    if (!key) return 2;
    auto public_key = orvalis::core::decode_public_key(key->public_key());
    if (!public_key) return 2;

    const fs::path root = o.work / "www";
    fmt::print("load average at the start: {}\n", load_average());
    fmt::print("creating {} small and {} big files under {}\n", o.small, o.big, root.string());
    std::fflush(stdout);
    auto files = publish(root, o.work, o, *key);
    if (!files) {
        std::cerr << "bench-sync: cannot publish the client\n";
        return 2;
    }
    int rc = 0;
    {
        Nginx nginx(root, o.work / "nginx");
        if (!nginx.ok()) {
            std::cerr << "bench-sync: " << nginx.error() << "\n";
            return 2;
        }
        const std::string base = fmt::format("http://127.0.0.1:{}", nginx.port());
        std::vector<double> first, aria, resync, curl, copy, floors, stats;
        std::vector<double> fetch_cpu, server_cpu, sha_cpu, write_cpu_s, cp_cpu, bounds, first_cpu, first_server;
        std::vector<double> client_wall, client_cpu;
        const int cores = usable_cores();
        const int server = nginx_pid(o.work / "nginx/nginx.pid");
        double kib_per_file = 0;
        for (int run = 0; run < o.runs && rc == 0; ++run) {
            const fs::path data = o.work / fmt::format("data-{}", run);
            fs::remove_all(data);
            fs::create_directories(data);
            orvalis::app::AppState state(
                orvalis::app::AppStateInit{.data_dir = data, .base_url = base, .index_key = *public_key});
            const long peak_before = peak_kib();
            // ORVALIS_BENCH_STOP_AROUND=first|resync|client: stopped (SIGSTOP)
            // right before and right after the first or the second sync of the
            // first run, or its fetch by the launcher's own client, for a tracer
            // (bench/sync/trace-resync, bench/sync/syscalls, bench/sync/perf-between).
            const char* stop_knob = std::getenv("ORVALIS_BENCH_STOP_AROUND");
            const auto stop_around = [&](std::string_view which) {
                return run == 0 && stop_knob != nullptr && std::string_view(stop_knob) == which;
            };
            // ORVALIS_BENCH_TRACED_REPEAT=N: the stopped-around part runs N times
            // between the two stops (a profiler then has N times the samples);
            // its figure is its first run's.
            const char* repeat_knob = std::getenv("ORVALIS_BENCH_TRACED_REPEAT");
            const int repeat = repeat_knob != nullptr ? std::max(1, std::atoi(repeat_knob)) : 1;
            const auto traced = [&](std::string_view which, auto&& part) {
                if (stop_around(which)) ::raise(SIGSTOP);
                const double s = part();
                for (int again = 1; stop_around(which) && again < repeat; ++again) (void)part();
                if (stop_around(which)) {
                    fmt::print("traced part done\n");
                    std::fflush(stdout);
                    ::raise(SIGSTOP);
                }
                return s;
            };
            const double self_before = cpu_seconds(RUSAGE_SELF), server_before = process_tree_cpu(server);
            const double f = traced("first", [&] { return time_sync(state); });
            first_cpu.push_back(cpu_seconds(RUSAGE_SELF) - self_before);
            first_server.push_back(process_tree_cpu(server) - server_before);
            // The peak only grows: the first run's growth is the sync's own.
            if (run == 0)
                kib_per_file = static_cast<double>(peak_kib() - peak_before) / static_cast<double>(files->size());
            const std::string prefix = fmt::format("dl/clients/{}/main/", kClient);
            if (f >= 0 && !complete(orvalis::core::instance_game_folder(data, kClient), *files, prefix, "the sync")) {
                rc = 1;
                break;
            }
            // The first one stored what it downloaded in hashes.json.
            const double r = traced("resync", [&] { return time_sync(state); });
            const double w = time_sync(state);  // the same again: every digest from the cache
            std::uint64_t stated = 0;
            const double t = time_stat_all(orvalis::core::instance_game_folder(data, kClient), stated);
            fs::remove_all(o.work / "aria2");
            const double a = o.aria2c ? time_aria2(base, *files, o.work / "aria2", o.work) : 0;
            if (o.aria2c && a >= 0 && !complete(o.work / "aria2", *files, "", "aria2c")) {
                rc = 1;
                break;
            }
            fs::remove_all(o.work / "aria2");
            fs::remove_all(o.work / "curl");
            const double c = time_curl(base, *files, o.work / "curl", o.work);
            if (c >= 0 && !complete(o.work / "curl", *files, "", "curl")) {
                rc = 1;
                break;
            }
            fs::remove_all(o.work / "curl");
            BoundParts parts;
            double children = cpu_seconds(RUSAGE_CHILDREN);
            const double floor_server = process_tree_cpu(server);
            const double l = time_curl_discard(base, *files, o.work);
            parts.fetch_server = process_tree_cpu(server) - floor_server;
            parts.fetch_client = cpu_seconds(RUSAGE_CHILDREN) - children;
            ClientFetch own;
            traced("client", [&] {
                own = client_fetch(base, *files);
                return own.wall_s;
            });
            parts.digest = sha256_cpu(*files);
            fs::remove_all(o.work / "bound-write");
            parts.write = write_cpu(*files, o.work / "bound-write");
            fs::remove_all(o.work / "bound-write");
            fs::remove_all(o.work / "cp");
            children = cpu_seconds(RUSAGE_CHILDREN);
            const double p = time_cp(root / "dl/clients" / kClient / "main", o.work / "cp");
            cp_cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - children);
            if (p >= 0 && !complete(o.work / "cp", *files, prefix, "cp -r")) {
                rc = 1;
                break;
            }
            fs::remove_all(o.work / "cp");
            fs::remove_all(data);
            if (f < 0 || r < 0 || w < 0 || a < 0 || c < 0 || p < 0 || l < 0 || t < 0 || parts.digest < 0 ||
                parts.write < 0 || own.cpu_s < 0) {
                rc = 1;
                break;
            }
            fmt::print(
                "run {}: first {:.3f} s, curl {:.3f} s, cp -r {:.3f} s, floor {:.3f} s, aria2c {:.3f} s, "
                "resync {:.3f} s, third sync {:.3f} s, stat of {} files {:.3f} s\n",
                run + 1, f, c, p, l, a, r, w, stated, t);
            const double b = bound_seconds(l, parts.cpu(), cores);
            fmt::print(
                "run {}: CPU s: floor fetch {:.3f} + server {:.3f}, SHA-256 {:.3f}, write {:.3f} (cp -r {:.3f}); "
                "bound on {} cores {:.3f} s; first sync {:.3f} + server {:.3f}\n",
                run + 1, parts.fetch_client, parts.fetch_server, parts.digest, parts.write, cp_cpu.back(), cores, b,
                first_cpu.back(), first_server.back());
            fmt::print("run {}: the same floor fetch by the launcher's HTTP client: {:.3f} s, CPU {:.3f} s\n", run + 1,
                       own.wall_s, own.cpu_s);
            std::fflush(stdout);
            first.push_back(f);
            aria.push_back(a);
            resync.push_back(r);
            curl.push_back(c);
            copy.push_back(p);
            floors.push_back(l);
            stats.push_back(t);
            fetch_cpu.push_back(parts.fetch_client);
            server_cpu.push_back(parts.fetch_server);
            sha_cpu.push_back(parts.digest);
            write_cpu_s.push_back(parts.write);
            bounds.push_back(b);
            client_wall.push_back(own.wall_s);
            client_cpu.push_back(own.cpu_s);
        }
        fs::remove_all(o.work / "aria2");
        fs::remove_all(o.work / "curl");
        fs::remove_all(o.work / "cp");
        if (rc == 0) {
            fmt::print("load average at the end: {}\n", load_average());
            const double f = median(first), a = median(aria), r = median(resync), c = median(curl), p = median(copy);
            const double l = median(floors), t = median(stats);
            std::string peer;
            if (o.aria2c) peer = fmt::format(" aria2c_s={:.3f} first_over_aria2c={:.2f}", a, f / a);
            fmt::print(
                "sync: files={} first_s={:.3f} curl_s={:.3f} cp_s={:.3f} over_curl={:.2f} over_cp={:.2f} "
                "floor_s={:.3f} over_floor={:.2f} resync_s={:.3f} stat_s={:.4f} resync_over_stat={:.2f} "
                "kib_per_file={:.2f}{} fetch_cpu_s={:.3f} server_cpu_s={:.3f} sha_cpu_s={:.3f} write_cpu_s={:.3f} "
                "cores={} bound_s={:.3f} over_bound={:.2f} first_cpu_s={:.3f} first_server_cpu_s={:.3f} "
                "cp_cpu_s={:.3f} client_fetch_s={:.3f} client_fetch_cpu_s={:.3f}\n",
                files->size(), f, c, p, f / c, f / p, l, f / l, r, t, r / t, kib_per_file, peer, median(fetch_cpu),
                median(server_cpu), median(sha_cpu), median(write_cpu_s), cores, median(bounds), f / median(bounds),
                median(first_cpu), median(first_server), median(cp_cpu), median(client_wall), median(client_cpu));
        }
    }
    if (own_work) fs::remove_all(o.work);
    return rc;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    auto o =
        bench::parse_options(argc, argv, {.small = 4000, .big = 4, .runs = 3, .hash_mib = std::nullopt, .work = {}});
    if (!o) {
        std::cerr << "usage: bench-sync [--small N] [--big N] [--big-mib N] [--runs N] [--aria2c 0|1] [--work DIR]\n";
        return 2;
    }
    return bench::run(*o);
}
