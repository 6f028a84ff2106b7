#pragma once

// The parallel verified downloader: a batch of files fetched by worker
// threads, each written to a temporary sibling of the launcher's own and
// hashed as its bytes arrive, checked against its digests, moved into place,
// tried up to three times, with throttled progress.

#include "crypto/digest.hpp"
#include "errors/errors.hpp"
#include "fsutil/fsutil.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvalis::core {

class Root;

// One piece of a body as it went to the file: its bytes in order, in at most
// two parts (what was gathered before, then the front of the received chunk
// that made the piece whole), so the chunk that completes a piece is written
// and hashed where it arrived instead of being copied aside first. Either
// part may be empty.
struct BodyPiece {
    std::string_view front;
    std::string_view back;
    std::size_t size() const { return front.size() + back.size(); }
};

// Each piece of a streamed body, after it is written.
using PieceCallback = std::function<void(const BodyPiece& piece)>;

// How the downloader gets bytes: a streamed file into an open temporary
// file, possibly on many threads at once. It reads at most `max_bytes` of a
// body: a longer one fails as a network error naming the URL and the bound,
// and nothing past the bound is written. It ends as `Cancelled` soon after
// the cancel flag is set.
class Downloader {
public:
    virtual ~Downloader() = default;
    // Writes the body into `out` (the downloader's temporary file); `on_piece`
    // gets each written piece (never empty), in order. The cancel flag is seen
    // before the first piece and between pieces. The file is the caller's:
    // nothing here removes or renames it.
    virtual std::expected<void, NetError> download(std::string_view rel, int out, std::uint64_t max_bytes,
                                                   const std::atomic<bool>& cancel,
                                                   const PieceCallback& on_piece) const = 0;
};

// The bound of a download whose size no document states (an asset index, an
// agent, a runtime manifest): well above any such file.
inline constexpr std::uint64_t kUnsizedDownloadLimit = 64ULL * 1024 * 1024;

struct DownloadJob {
    std::string url;         // relative to the downloader's base
    std::string sha256;      // hex; empty: not checked
    std::string sha1;        // hex; empty: not checked
    std::uint64_t size = 0;  // declared size: progress, and no more bytes are taken
    // The hash-cache key the sync checks this file under; empty for files the
    // cache does not keep. The downloader itself does not look at it.
    std::string cache_key = {};
    // False when no document states the size (`size` is then 0): the
    // download may take up to kUnsizedDownloadLimit bytes.
    bool sized = true;
    // The one destination: `place` below `root` (which the caller owns and
    // which outlives the batch; unique within a batch). The folders on the
    // way, the temporary file and the rename are resolved there without
    // following any link, on every attempt, so a folder swapped for a link
    // between two attempts is never written through. A job without a root is
    // refused (a planner's own tests may make one they never download).
    const Root* root;
    RelPath place;
    // Where the file lies, for texts and for code that hands the path on.
    std::filesystem::path path() const;
};

// The most bytes a job's download takes: its size, or the unsized bound.
inline std::uint64_t download_limit(const DownloadJob& job) { return job.sized ? job.size : kUnsizedDownloadLimit; }

struct Progress {
    std::string current;      // url of the job the report is about
    std::uint64_t done = 0;   // files completed
    std::uint64_t total = 0;  // jobs in the batch
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};

// What a finished download left in place, read from its open file just
// before the rename (which changes neither length nor time), so that no one
// has to look the file up again.
struct Installed {
    bool done = false;
    std::uint64_t size = 0;
    std::int64_t mtime_seconds = 0;
    long mtime_nanoseconds = 0;
};

// The order a batch's workers take its jobs in. The batch is cut into as
// many runs of adjacent jobs as there are workers, and the jobs are taken
// from the runs in turn: a planned batch is sorted by place, so neighbours
// share a folder, and workers taking neighbours would queue on that one
// folder's lock to make and name their files; taken this way, the files
// written at one moment lie far apart. Every job has exactly one slot;
// a slot past the last run's end holds none.
class JobOrder {
public:
    JobOrder(std::size_t jobs, std::size_t lanes);
    // The slots to hand out, from 0.
    std::size_t slots() const { return lanes_ * span_; }
    // The job at `slot`, or none.
    std::optional<std::size_t> job(std::size_t slot) const;

private:
    std::size_t lanes_;
    std::size_t span_;
    std::size_t jobs_;
};

// The bytes the jobs state, summed without wrapping: a sum past 2^64 - 1
// stays at 2^64 - 1 (the progress total then never runs backwards).
std::uint64_t batch_bytes(std::span<const DownloadJob> jobs);

// Called from the worker threads, possibly from two at the same moment.
using ProgressSink = std::function<void(Progress)>;

// Runs `workers` threads (a count of 0 is taken as 1) over `jobs`; answers
// the batch's first error. At most one throttled report per 100 ms goes to
// `sink`, plus one for every finished file. The first failure that is final,
// or the cancel flag, stops the batch softly: running jobs finish their
// attempts, no new job starts. When `installed` is given (one entry per
// job), each job that installed its file fills its entry.
std::expected<void, NetError> download_all(const Downloader& downloader, std::span<const DownloadJob> jobs,
                                           std::size_t workers, const ProgressSink& sink,
                                           const std::atomic<bool>& cancel, std::span<Installed> installed = {});

// A progress sink that drops every report.
const ProgressSink& silent_sink();

// One job on one worker, reporting to no one: a file fetched alone.
std::expected<void, NetError> download_one(const Downloader& downloader, const DownloadJob& job,
                                           const std::atomic<bool>& cancel);

// A flag that nothing sets, for a single fetch that no cancel may stop.
const std::atomic<bool>& never_cancelled();

}  // namespace orvalis::core
