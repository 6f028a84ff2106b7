#include "net/downloader.hpp"

#include "crypto/digest.hpp"
#include "crypto/digest_stream.hpp"
#include "fsutil/entries.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "text/utf8.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace orvalis::core {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kThrottle = std::chrono::milliseconds(100);
constexpr int kAttempts = 3;

// Shared by the workers of one batch for the duration of download_all.
struct Batch {
    Batch(const Downloader& d, std::span<const DownloadJob> j, std::size_t workers, const ProgressSink& s,
          const std::atomic<bool>& c, std::uint64_t total, std::span<Installed> i)
        : downloader(d),
          jobs(j),
          order(j.size(), workers),
          installed(i),
          sink(s),
          cancel(c),
          bytes_total(total),
          last_report(Clock::now()) {}

    const Downloader& downloader;
    std::span<const DownloadJob> jobs;
    const JobOrder order;
    std::span<Installed> installed;  // empty, or one entry per job, each written by its job's worker only
    const ProgressSink& sink;
    const std::atomic<bool>& cancel;
    const std::uint64_t bytes_total;

    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> files_done{0};
    std::atomic<std::uint64_t> bytes_done{0};
    std::atomic<bool> stop{false};

    std::mutex report_mutex;
    Clock::time_point last_report;  // guarded by report_mutex

    // The folders the batch's files go to, each opened once for all of them.
    OpenFolders folders;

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

// A job's temporary file: an unnamed file in the destination's folder
// (where the disk cannot make one, a fresh name of the launcher's own beside
// the destination), so no two jobs share one, nothing standing at a name
// derived from the destination is ever touched, nothing of the file stands
// under any name before it is whole and checked, and a killed run leaves no
// part behind. The folders on the way are made below the job's root, and
// neither they nor the file are reached through a link. The batch's files
// share its open folders; a retry resolves its folder afresh from the root,
// so a folder swapped for a link between two attempts is refused.
std::expected<TempSibling, NetError> temporary_file(OpenFolders& folders, const DownloadJob& job, bool retry) {
    const auto folder_error = [&](const OsError& e) {
        return std::unexpected(NetError::io(at_path(job.path().parent_path(), e)));
    };
    if (job.root == nullptr) return folder_error(OsError::from_errno(EINVAL));
    const std::string& place = job.place.text();
    const std::size_t slash = place.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(place).substr(0, slash);
    if (retry) folders.forget(*job.root, folder);
    if (auto t = TempSibling::unnamed(folders, *job.root, job.place)) return std::move(*t);
    else if (t.error().code() != ENOENT) return folder_error(t.error());
    // The folder is missing: made, then the file made there.
    if (const auto parent = parent_of(job.place)) {
        if (auto made = folders.make(*job.root, folder); !made)
            return folder_error(file_failure(FileAction::CreateFolder, job.root->shown(*parent), made.error()));
    }
    auto t = TempSibling::unnamed(folders, *job.root, job.place);
    if (!t) return folder_error(t.error());
    return std::move(*t);
}

// The digests a job is held to, fed while the bytes are written.
struct Digests {
    explicit Digests(const DownloadJob& job) {
        if (!job.sha256.empty()) sha256.emplace(DigestStream::Kind::Sha256);
        if (!job.sha1.empty()) sha1.emplace(DigestStream::Kind::Sha1);
    }
    void update(std::string_view bytes) {
        if (bytes.empty()) return;
        if (sha256) sha256->update(bytes);
        if (sha1) sha1->update(bytes);
    }
    std::expected<void, NetError> check(const DownloadJob& job) {
        if (sha256 && !digest_matches(sha256->finish_hex(), job.sha256))
            return std::unexpected(NetError::hash_mismatch(job.url, job.sha256));
        if (sha1 && !digest_matches(sha1->finish_hex(), job.sha1))
            return std::unexpected(NetError::hash_mismatch(job.url, job.sha1));
        return {};
    }
    std::optional<DigestStream> sha256;
    std::optional<DigestStream> sha1;
};

// One attempt: the temporary file is this attempt's own, made anew and
// removed unless it is moved into place.
std::expected<void, NetError> attempt(Batch& b, const DownloadJob& job, std::uint64_t& counted, Installed* out,
                                      bool retry) {
    auto tmp = temporary_file(b.folders, job, retry);
    if (!tmp) return std::unexpected(std::move(tmp.error()));
    // One pointer captured, so the callback fits std::function's inline storage.
    struct Attempt {
        Batch& b;
        const DownloadJob& job;
        std::uint64_t& counted;
        Digests digests;
    } state{b, job, counted, Digests(job)};
    const PieceCallback on_piece = [s = &state](const BodyPiece& piece) {
        s->digests.update(piece.front);
        s->digests.update(piece.back);
        s->counted += piece.size();
        report_progress(s->b, s->job, piece.size());
    };
    if (auto r = b.downloader.download(job.url, tmp->fd(), download_limit(job), b.cancel, on_piece); !r) {
        // A write that failed is the file's failure, never the network's.
        if (const auto* io = std::get_if<NetError::Io>(&r.error().kind))
            return std::unexpected(NetError::io(tmp->failure(io->error)));
        return r;
    }
    if (auto r = state.digests.check(job); !r) return r;
    struct stat st {};
    const bool stated = out != nullptr && ::fstat(tmp->fd(), &st) == 0 && S_ISREG(st.st_mode);
    if (auto moved = tmp->install(); !moved) return std::unexpected(NetError::io(moved.error()));
    if (stated)
        *out = Installed{.done = true,
                         .size = static_cast<std::uint64_t>(st.st_size),
                         .mtime_seconds = st.st_mtim.tv_sec,
                         .mtime_nanoseconds = st.st_mtim.tv_nsec};
    return {};
}

// One job with its attempts; answers the final error, if any.
std::expected<void, NetError> run_job(Batch& b, std::size_t index) {
    const DownloadJob& job = b.jobs[index];
    for (int i = 1;; ++i) {
        std::uint64_t counted = 0;
        auto r = attempt(b, job, counted, b.installed.empty() ? nullptr : &b.installed[index], i > 1);
        if (r) {
            const auto done = b.files_done.fetch_add(1, std::memory_order_relaxed) + 1;
            const auto rest = job.size > counted ? job.size - counted : 0;
            const auto bytes = b.bytes_done.fetch_add(rest, std::memory_order_relaxed) + rest;
            b.sink(b.progress(job, done, bytes));
            return {};
        }
        b.take_back(counted);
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
        const auto slot = b.next.fetch_add(1);
        if (slot >= b.order.slots()) return;
        const auto i = b.order.job(slot);
        if (!i) continue;
        if (auto r = run_job(b, *i); !r) {
            b.stop.store(true);
            b.record(std::move(r.error()));
            return;
        }
    }
}

}  // namespace

std::filesystem::path DownloadJob::path() const { return root != nullptr ? root->at(place) : place.under({}); }

std::expected<void, NetError> download_all(const Downloader& downloader, std::span<const DownloadJob> jobs,
                                           std::size_t workers, const ProgressSink& sink,
                                           const std::atomic<bool>& cancel, std::span<Installed> installed) {
    if (jobs.empty()) return {};
    if (installed.size() != jobs.size()) installed = {};
    // A batch its disk cannot hold fails before the first byte is fetched;
    // every job of a batch lands on one disk.
    const std::uint64_t total = batch_bytes(jobs);
    if (auto room = check_free_space(jobs.front().root != nullptr ? jobs.front().root->path() : fs::path(), total);
        !room)
        return std::unexpected(std::move(room.error()));
    Batch batch(downloader, jobs, std::max<std::size_t>(workers, 1), sink, cancel, total, installed);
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

JobOrder::JobOrder(std::size_t jobs, std::size_t lanes)
    : lanes_(std::max<std::size_t>(std::min(lanes, jobs), 1)), span_((jobs + lanes_ - 1) / lanes_), jobs_(jobs) {}

std::optional<std::size_t> JobOrder::job(std::size_t slot) const {
    if (slot >= slots()) return std::nullopt;
    const std::size_t i = (slot % lanes_) * span_ + slot / lanes_;
    if (i >= jobs_) return std::nullopt;
    return i;
}

std::uint64_t batch_bytes(std::span<const DownloadJob> jobs) {
    std::uint64_t total = 0;
    for (const auto& j : jobs) total = j.size > UINT64_MAX - total ? UINT64_MAX : total + j.size;
    return total;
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
