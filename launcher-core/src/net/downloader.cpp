#include "net/downloader.hpp"

#include "crypto/hash.hpp"
#include "fsutil/entries.hpp"
#include "fsutil/fsutil.hpp"
#include "text/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace orvalis::core {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kThrottle = std::chrono::milliseconds(100);
constexpr int kAttempts = 3;

// Shared by the workers of one batch for the duration of download_all.
struct Batch {
    Batch(const Downloader& d, std::span<const DownloadJob> j, std::vector<std::filesystem::path> t,
          const ProgressSink& s, const std::atomic<bool>& c, std::uint64_t total)
        : downloader(d),
          jobs(j),
          tmps(std::move(t)),
          sink(s),
          cancel(c),
          bytes_total(total),
          last_report(Clock::now()) {}

    const Downloader& downloader;
    std::span<const DownloadJob> jobs;
    const std::vector<std::filesystem::path> tmps;  // each job's temporary file, by index
    const ProgressSink& sink;
    const std::atomic<bool>& cancel;
    const std::uint64_t bytes_total;

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> files_done{0};
    std::atomic<std::uint64_t> bytes_done{0};
    std::atomic<bool> stop{false};

    std::mutex report_mutex;
    Clock::time_point last_report;  // guarded by report_mutex

    std::mutex error_mutex;
    std::optional<NetError> first_error;  // guarded by error_mutex

    void record(NetError e) {
        std::scoped_lock lock(error_mutex);
        if (!first_error) first_error = std::move(e);
    }

    void take_back(std::uint64_t n) {
        auto cur = bytes_done.load(std::memory_order_relaxed);
        while (!bytes_done.compare_exchange_weak(cur, cur > n ? cur - n : 0, std::memory_order_relaxed)) {
        }
    }

    Progress progress(const DownloadJob& job, std::uint64_t done, std::uint64_t bytes) const {
        return Progress{job.url, done, jobs.size(), bytes, bytes_total};
    }
};

void report_progress(Batch& b, const DownloadJob& job, std::uint64_t n) {
    const auto bytes = b.bytes_done.fetch_add(n, std::memory_order_relaxed) + n;
    {
        const auto now = Clock::now();
        std::scoped_lock lock(b.report_mutex);
        if (now < b.last_report || now - b.last_report < kThrottle) return;
        b.last_report = now;
    }
    b.sink(b.progress(job, b.files_done.load(std::memory_order_relaxed), bytes));
}

std::expected<void, NetError> check_digest(
    const std::filesystem::path& tmp, const DownloadJob& job, const std::string& expected,
    std::expected<std::string, OsError> (*digest)(const std::filesystem::path&)) {
    if (expected.empty()) return {};
    auto actual = digest(tmp);
    if (!actual) return std::unexpected(NetError::io(actual.error()));
    if (!digest_matches(*actual, expected)) return std::unexpected(NetError::hash_mismatch(job.url, expected));
    return {};
}

std::expected<void, NetError> attempt(Batch& b, const DownloadJob& job, const std::filesystem::path& tmp,
                                      std::uint64_t& counted) {
    // One pointer captured, so the callback fits std::function's inline storage.
    struct Attempt {
        Batch& b;
        const DownloadJob& job;
        std::uint64_t& counted;
    } state{b, job, counted};
    const std::function<void(std::uint64_t)> on_chunk = [s = &state](std::uint64_t n) {
        s->counted += n;
        report_progress(s->b, s->job, n);
    };
    if (auto r = b.downloader.download(job.url, tmp, download_limit(job), b.cancel, on_chunk); !r) return r;
    if (auto r = check_digest(tmp, job, job.sha256, &sha256_file); !r) return r;
    if (auto r = check_digest(tmp, job, job.sha1, &sha1_file); !r) return r;
    if (auto moved = rename_over(tmp, job.dest); !moved)
        return std::unexpected(NetError::io(at_path(job.dest, moved.error())));
    return {};
}

// One job with its attempts; answers the final error, if any.
std::expected<void, NetError> run_job(Batch& b, std::size_t index) {
    const DownloadJob& job = b.jobs[index];
    if (auto dir = create_dirs(job.dest.parent_path()); !dir)
        return std::unexpected(NetError::io(at_path(job.dest.parent_path(), dir.error())));
    const auto& tmp = b.tmps[index];
    for (int i = 1;; ++i) {
        std::uint64_t counted = 0;
        auto r = attempt(b, job, tmp, counted);
        if (r) {
            const auto done = b.files_done.fetch_add(1, std::memory_order_relaxed) + 1;
            const auto rest = job.size > counted ? job.size - counted : 0;
            const auto bytes = b.bytes_done.fetch_add(rest, std::memory_order_relaxed) + rest;
            b.sink(b.progress(job, done, bytes));
            return {};
        }
        b.take_back(counted);
        // The temporary file is this job's own: the next attempt makes it anew.
        (void)remove_file(tmp);
        if (r.error().is_cancelled() || b.cancel.load() || i == kAttempts) return r;
    }
}

void download_worker(Batch& b) {
    for (;;) {
        if (b.stop.load()) return;
        if (b.cancel.load()) {
            b.stop.store(true);
            b.record(NetError::cancelled());
            return;
        }
        const auto i = b.next.fetch_add(1);
        if (i >= b.jobs.size()) return;
        if (auto r = run_job(b, i); !r) {
            b.stop.store(true);
            b.record(std::move(r.error()));
            return;
        }
    }
}

// Every job's temporary file: a fresh name of the launcher's own beside the
// destination, so no two jobs share one, nothing standing at a name derived
// from the destination is ever touched, and the name fits the file-name
// limit whatever the destination's length.
std::vector<std::filesystem::path> temporary_files(std::span<const DownloadJob> jobs) {
    std::vector<std::filesystem::path> tmps;
    tmps.reserve(jobs.size());
    for (const auto& j : jobs) tmps.push_back(unique_temp_path(j.dest));
    return tmps;
}

}  // namespace

std::expected<void, NetError> download_all(const Downloader& downloader, std::span<const DownloadJob> jobs,
                                           std::size_t workers, const ProgressSink& sink,
                                           const std::atomic<bool>& cancel) {
    if (jobs.empty()) return {};
    std::uint64_t total = 0;
    for (const auto& j : jobs) total += j.size;
    Batch batch(downloader, jobs, temporary_files(jobs), sink, cancel, total);
    {
        std::vector<std::jthread> threads;
        threads.reserve(std::max<std::size_t>(workers, 1));
        for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
            try {
                threads.emplace_back([&batch] { download_worker(batch); });
            } catch (const std::system_error& e) {
                // Out of threads: the started workers finish what they hold.
                batch.stop.store(true);
                batch.record(NetError::io(OsError(e.code())));
                break;
            }
        }
    }
    std::scoped_lock lock(batch.error_mutex);
    if (batch.first_error) return std::unexpected(std::move(*batch.first_error));
    return {};
}

const ProgressSink& silent_sink() {
    static const ProgressSink sink = [](Progress) {};
    return sink;
}

std::expected<void, NetError> download_one(const Downloader& downloader, const DownloadJob& job,
                                           const std::atomic<bool>& cancel) {
    return download_all(downloader, std::span<const DownloadJob>(&job, 1), 1, silent_sink(), cancel);
}

const std::atomic<bool>& never_cancelled() {
    static const std::atomic<bool> never{false};
    return never;
}

}  // namespace orvalis::core
