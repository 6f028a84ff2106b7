#include "net/downloader.hpp"

#include "crypto/hash.hpp"
#include "fsutil/root.hpp"
#include "net/file_transfer.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/time_scale.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CommunityServer;
using testing::TempDir;

// The downloader's transport over a real client, as the fetcher builds it.
class UrlDownloader final : public Downloader {
public:
    explicit UrlDownloader(std::string base) : base_(std::move(base)), client_(HttpClient::create(limits()).value()) {}
    std::expected<void, NetError> download(std::string_view rel, int out, std::uint64_t max_bytes,
                                           const std::atomic<bool>& cancel,
                                           const PieceCallback& on_piece) const override {
        return download_url_to_fd(client_, base_ + "/" + std::string(rel), out, max_bytes, cancel, on_piece);
    }

private:
    static HttpLimits limits() {
        HttpLimits l;
        l.connect = 5s;
        l.read = 5s;
        return l;
    }
    std::string base_;
    HttpClient client_;
};

// Collects every report; safe to call from several workers at once.
struct Reports {
    std::mutex mutex;
    std::vector<Progress> all;
    ProgressSink sink() {
        return [this](Progress p) {
            std::scoped_lock lock(mutex);
            all.push_back(std::move(p));
        };
    }
};

std::vector<fs::path> part_files(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (is_temp_name(e.path().filename().string())) found.push_back(e.path());
    return found;
}

std::string content(int i, std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t k = 0; k < size; ++k) s[k] = static_cast<char>('a' + (k * 7 + static_cast<std::size_t>(i)) % 26);
    return s;
}

class DownloadAll : public ::testing::Test {
protected:
    // Files served as /dl/files/<name>; destinations under out/.
    DownloadJob serve(const std::string& name, const std::string& bytes, bool with_digest = true) {
        testing::write_file(root / "dl" / "files" / name, bytes);
        return DownloadJob{.url = "files/" + name,
                           .sha256 = with_digest ? sha256_hex(bytes) : "",
                           .sha1 = "",
                           .size = bytes.size(),
                           .root = &out_root,
                           .place = checked_relative_path(name).value()};
    }
    void start(std::string_view scenario = "{}") {
        testing::write_scenario(root, scenario);
        server = std::make_unique<CommunityServer>(root);
        ASSERT_TRUE(server->running()) << server->error();
        downloader = std::make_unique<UrlDownloader>(server->dl_base());
    }
    std::expected<void, NetError> run(const std::vector<DownloadJob>& jobs, std::size_t workers = 16) {
        return download_all(*downloader, jobs, workers, reports.sink(), cancel);
    }

    TempDir tmp;
    fs::path root = tmp / "server";
    fs::path out = tmp / "out";
    Root out_root = Root::open_created(out).value();
    std::unique_ptr<CommunityServer> server;
    std::unique_ptr<UrlDownloader> downloader;
    Reports reports;
    std::atomic<bool> cancel{false};
};

TEST_F(DownloadAll, EmptyBatchSucceedsWithoutReports) {
    start();
    EXPECT_TRUE(run({}));
    EXPECT_TRUE(reports.all.empty());
    EXPECT_EQ(server->requests().size(), 0u);
}

TEST_F(DownloadAll, VerifiedFilesLandAndTheLastReportCountsThemAll) {
    std::vector<DownloadJob> jobs;
    for (int i = 0; i < 40; ++i) jobs.push_back(serve(fmt::format("f{}.bin", i), content(i, 1000 + 37 * i)));
    jobs[0].sha256.clear();
    jobs[0].sha1 = sha1_hex(content(0, 1000));
    // Capital letters in the expected digest still match.
    std::transform(jobs[1].sha256.begin(), jobs[1].sha256.end(), jobs[1].sha256.begin(), ::toupper);
    jobs[2].sha256.clear();  // no digest at all: moved unchecked
    start();
    auto r = run(jobs, 3);
    ASSERT_TRUE(r) << r.error().text();
    std::uint64_t bytes_total = 0;
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(testing::read_file_text(jobs[static_cast<std::size_t>(i)].path()), content(i, 1000 + 37 * i));
        bytes_total += jobs[static_cast<std::size_t>(i)].size;
    }
    EXPECT_TRUE(part_files(out).empty());
    ASSERT_FALSE(reports.all.empty());
    const auto max_done = std::max_element(reports.all.begin(), reports.all.end(),
                                           [](const Progress& a, const Progress& b) { return a.done < b.done; });
    EXPECT_EQ(max_done->done, 40u);
    EXPECT_EQ(max_done->total, 40u);
    EXPECT_EQ(max_done->bytes_total, bytes_total);
    for (const auto& p : reports.all) EXPECT_LE(p.bytes_done, bytes_total);
}

TEST_F(DownloadAll, WrongBytesAreTriedThreeTimesAndNeverReachTheDestination) {
    std::vector<DownloadJob> jobs;
    for (int i = 0; i < 200; ++i) jobs.push_back(serve(fmt::format("f{}.dat", i), content(i, 2000)));
    auto& bad = jobs[117];
    testing::write_file(bad.path(), "old content");
    bad.sha256 = sha256_hex(content(117, 2000));
    std::transform(bad.sha256.begin(), bad.sha256.end(), bad.sha256.begin(), ::toupper);
    start(R"({"faults":{"/dl/files/f117.dat":{"wrongBytes":true}}})");
    auto r = run(jobs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), fmt::format("files/f117.dat: хеш скачанного не совпал (ожидался {})", bad.sha256));
    EXPECT_EQ(server->count("/dl/files/f117.dat"), 3u);
    EXPECT_EQ(testing::read_file_text(bad.path()), "old content");
    EXPECT_TRUE(part_files(out).empty());
}

TEST_F(DownloadAll, ADigestOfTheWrongLengthNeverMatches) {
    auto job = serve("a.bin", "payload");
    job.sha1 = job.sha256;  // a SHA-256 where a SHA-1 belongs
    start();
    auto r = run({job}, 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<NetError::HashMismatch>(r.error().kind));
    EXPECT_EQ(server->count("/dl/files/a.bin"), 3u);
    EXPECT_FALSE(fs::exists(job.path()));
    EXPECT_TRUE(part_files(out).empty());
}

TEST_F(DownloadAll, ATransientFailureIsRetriedAndBytesOfFailedAttemptsAreTakenBack) {
    auto job = serve("flaky.bin", content(1, 50000));
    // Two attempts break off after 20000 bytes, the third gets the whole file.
    start(R"({"faults":{"/dl/files/flaky.bin":{"cutAfter":20000,"times":2}}})");
    auto r = run({job}, 1);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(server->count("/dl/files/flaky.bin"), 3u);
    EXPECT_EQ(testing::read_file_text(job.path()), content(1, 50000));
    EXPECT_EQ(reports.all.back().bytes_done, 50000u);
}

TEST_F(DownloadAll, ServerFaultsLeaveTheOldDestinationAndNoTemporaryFile) {
    struct Case {
        const char* fault;
        const char* text_start;
    };
    const Case cases[] = {
        {R"({"status":503})", "сеть: "},
        {R"({"status":404})", "сеть: "},
        {R"({"cutAfter":100})", "сеть: "},
    };
    start();
    for (const auto& c : cases) {
        auto job = serve("x.jar", content(3, 5000));
        testing::write_file(job.path(), "previous");
        testing::write_scenario(root, fmt::format(R"({{"faults":{{"/dl/files/x.jar":{}}}}})", c.fault));
        auto r = run({job}, 2);
        ASSERT_FALSE(r) << c.fault;
        EXPECT_TRUE(r.error().text().starts_with(c.text_start)) << r.error().text();
        EXPECT_NE(r.error().text().find(server->dl_base() + "/files/x.jar"), std::string::npos) << r.error().text();
        EXPECT_EQ(testing::read_file_text(job.path()), "previous") << c.fault;
        EXPECT_TRUE(part_files(out).empty()) << c.fault;
    }
    EXPECT_EQ(server->count("/dl/files/x.jar"), 9u);
}

// "a" and "a.bin" both rename to "a.bin.part", and "b"'s temporary name is
// the destination "b.bin.part" of another job. Served slowly so that every
// job is still writing while the others are.
TEST_F(DownloadAll, DestinationsWhoseTemporaryNamesMeetEachLandTheirOwnBytes) {
    std::vector<DownloadJob> jobs{serve("a", content(1, 3000)), serve("a.bin", content(2, 3000)),
                                  serve("b", content(3, 3000)), serve("b.bin.part", content(4, 3000))};
    jobs[0].sha256.clear();  // the unchecked one is where another's bytes would go unseen
    std::string faults;
    for (const auto& j : jobs)
        faults += fmt::format(R"({}"/dl/{}":{{"trickle":{{"bytes":500,"intervalMs":40}}}})", faults.empty() ? "" : ",",
                              j.url);
    start(R"({"faults":{)" + faults + "}}");
    ASSERT_TRUE(run(jobs, 4));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(testing::read_file_text(jobs[i].path()), content(i + 1, 3000)) << jobs[i].url;
    for (const auto& j : jobs) EXPECT_EQ(server->count("/dl/" + j.url), 1u) << j.url;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++files;
    EXPECT_EQ(files, 4u) << "no temporary file is left";
}

TEST_F(DownloadAll, CancelBeforeStartRequestsNothing) {
    std::vector<DownloadJob> jobs;
    for (int i = 0; i < 5; ++i) jobs.push_back(serve(fmt::format("c{}", i), "data"));
    start();
    cancel = true;
    auto r = run(jobs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "скачивание прервано");
    EXPECT_EQ(server->requests().size(), 0u);
    EXPECT_TRUE(reports.all.empty());
}

TEST_F(DownloadAll, CancelDuringATrickleEndsWithinASecond) {
    auto job = serve("slow.bin", content(5, 100000));
    testing::write_file(job.path(), "old");
    start(fmt::format(R"({{"faults":{{"/dl/files/slow.bin":{{"trickle":{{"bytes":1000,"intervalMs":{}}}}}}}}})",
                      testing::scaled_ms(200)));
    // The first report means bytes are flowing: cancel then, from the worker's own thread.
    std::atomic<std::int64_t> raised_ns{0};
    ProgressSink canceller = [&](Progress) {
        if (!cancel.exchange(true)) raised_ns = std::chrono::steady_clock::now().time_since_epoch().count();
    };
    auto r = download_all(*downloader, std::vector<DownloadJob>{job}, 1, canceller, cancel);
    const auto took = std::chrono::steady_clock::now().time_since_epoch() - std::chrono::nanoseconds(raised_ns.load());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "скачивание прервано");
    EXPECT_LT(took, testing::scaled(1s));
    EXPECT_EQ(server->count("/dl/files/slow.bin"), 1u);
    EXPECT_EQ(testing::read_file_text(job.path()), "old");
    EXPECT_TRUE(part_files(out).empty());
}

TEST_F(DownloadAll, ThrottledReportsComeAtMostEvery100ms) {
    // Four files trickled over about two seconds by four workers.
    std::vector<DownloadJob> jobs;
    for (int i = 0; i < 4; ++i) jobs.push_back(serve(fmt::format("t{}.bin", i), content(i, 2000)));
    start(R"({"faults":{"/dl/files/*":{"trickle":{"bytes":100,"intervalMs":100}}}})");
    const auto begin = std::chrono::steady_clock::now();
    auto r = run(jobs, 4);
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_GE(took, 1900ms);
    // 80 chunks arrived; throttled reports plus one per file.
    const auto throttled = reports.all.size() - jobs.size();
    EXPECT_LE(throttled, static_cast<std::size_t>(took / 100ms) + 1);
    EXPECT_GE(throttled, 5u);
    EXPECT_TRUE(
        std::any_of(reports.all.begin(), reports.all.end(), [](const Progress& p) { return p.done == p.total; }));
}

TEST_F(DownloadAll, SurplusWorkersEndAtOnceAndAZeroCountStillWorks) {
    auto job = serve("one.bin", "1");
    start();
    EXPECT_TRUE(run({job}, 64));
    EXPECT_TRUE(run({job}, 0));
    EXPECT_EQ(server->count("/dl/files/one.bin"), 2u);
}

TEST_F(DownloadAll, AnUncreatableFolderFailsWithoutARequest) {
    auto job = serve("f.bin", "x");
    testing::write_file(out / "blocker", "a file where a folder should be");
    job.place = checked_relative_path("blocker/f.bin").value();
    start();
    auto r = run({job}, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "не удалось записать blocker/f.bin: на пути стоит файл, а не папка");
    EXPECT_EQ(server->requests().size(), 0u);
}

// Each attempt stops as more bytes than declared arrive: no report counts
// past the total, the failure names the URL and the size, and nothing is put
// in place.
TEST_F(DownloadAll, AFileLargerThanDeclaredStopsAtItsSize) {
    auto job = serve("big.bin", content(9, 3000));
    job.size = 1000;
    start();
    auto r = run({job}, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "сеть: " + server->dl_base() + "/files/big.bin: response body larger than 1000 bytes");
    for (const auto& p : reports.all) EXPECT_LE(p.bytes_done, p.bytes_total);
    EXPECT_FALSE(fs::exists(job.path()));
}

// A body sent without a length that goes on past the declared size is
// refused as well when a chunk of it ends exactly at the size (the sizes
// here are whole multiples of libcurl's 16 KiB calls): what came so far is
// written, but the next byte fails the job and nothing is put in place.
TEST_F(DownloadAll, ABodyThatGoesOnPastItsSizeIsRefusedWhenAChunkEndsThere) {
    const std::vector<std::uint64_t> sizes{1000, 16384, 32768};
    std::vector<DownloadJob> jobs;
    std::string faults;
    for (const auto size : sizes) {
        const std::string name = fmt::format("more-{}.bin", size);
        jobs.push_back(serve(name, content(5, size)));
        faults += fmt::format(R"({}"/dl/files/{}":{{"extra":{{"bytes":5000}}}})", faults.empty() ? "" : ",", name);
    }
    start(fmt::format(R"({{"faults":{{{}}}}})", faults));
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        reports.all.clear();
        auto r = run({jobs[i]}, 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), fmt::format("сеть: {}/files/more-{}.bin: response body larger than {} bytes",
                                                server->dl_base(), sizes[i], sizes[i]));
        for (const auto& p : reports.all) EXPECT_LE(p.bytes_done, p.bytes_total);
        EXPECT_FALSE(fs::exists(jobs[i].path()));
        EXPECT_TRUE(part_files(out).empty());
    }
}

// What stands at "<dest>.part" (the name a temporary file once had) is a
// listed file or the player's: never written through, never removed.
TEST_F(DownloadAll, WhateverStandsAtTheOldPartNameIsLeftAlone) {
    testing::write_file(tmp / "victim.txt", "victim");
    testing::write_file(tmp / "victim-folder/kept.txt", "kept");
    struct Row {
        const char* what;
        std::function<void(const fs::path& part)> plant;
        std::function<bool(const fs::path& part)> still_there;
    };
    const auto is_link = [](const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); };
    const Row rows[] = {
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(tmp / "victim.txt", p); }, is_link},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(tmp / "gone.txt", p); }, is_link},
        {"a link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(tmp / "victim-folder", p); },
         is_link},
        {"a listed file", [&](const fs::path& p) { testing::write_file(p, std::string(9000, 'x')); },
         [](const fs::path& p) { return testing::read_file_text(p) == std::string(9000, 'x'); }},
        {"a player's folder", [&](const fs::path& p) { testing::write_file(p / "inner.txt", "x"); },
         [](const fs::path& p) { return testing::read_file_text(p / "inner.txt") == "x"; }},
    };
    std::vector<DownloadJob> jobs;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        jobs.push_back(serve(fmt::format("lib{}.jar", i), content(static_cast<int>(i), 5000)));
        fs::create_directories(out);
        fs::path part = jobs.back().path();
        part += ".part";
        rows[i].plant(part);
    }
    start();
    ASSERT_TRUE(run(jobs));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const fs::path dest = jobs[i].path();
        fs::path part = dest;
        part += ".part";
        EXPECT_FALSE(fs::is_symlink(dest)) << rows[i].what;
        EXPECT_EQ(testing::read_file_text(dest), content(static_cast<int>(i), 5000)) << rows[i].what;
        EXPECT_TRUE(rows[i].still_there(part)) << rows[i].what;
    }
    EXPECT_TRUE(part_files(out).empty());
    EXPECT_EQ(testing::read_file_text(tmp / "victim.txt"), "victim");
    EXPECT_EQ(testing::read_file_text(tmp / "victim-folder/kept.txt"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "victim-folder"), fs::directory_iterator{}), 1);
    EXPECT_FALSE(fs::exists(tmp / "gone.txt"));
}

// A name of 255 bytes (the limit) still has a temporary name that fits.
TEST_F(DownloadAll, TheLongestNameInstalls) {
    std::vector<DownloadJob> jobs{serve(std::string(255, 'n'), content(1, 100)),
                                  serve(std::string(251, 'm') + ".jar", content(2, 100))};
    start();
    auto r = run(jobs);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(testing::read_file_text(jobs[0].path()), content(1, 100));
    EXPECT_EQ(testing::read_file_text(jobs[1].path()), content(2, 100));
}

// Opens and reads of the files directly in a folder (not of the folder
// itself), as the kernel reports them (inotify), while the watch lives.
class FolderWatch {
public:
    explicit FolderWatch(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_ACCESS), 0) << dir;
    }
    ~FolderWatch() { ::close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    struct Seen {
        std::size_t opens = 0;
        std::size_t reads = 0;
        bool overflow = false;
    };
    Seen drain() {
        Seen seen;
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            const auto n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return seen;
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if ((e->mask & IN_Q_OVERFLOW) != 0) seen.overflow = true;
                // An event without a name is about the folder itself.
                if (e->len != 0 && (e->mask & IN_OPEN) != 0) ++seen.opens;
                if (e->len != 0 && (e->mask & IN_ACCESS) != 0) ++seen.reads;
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

private:
    int fd_;
};

// The digests are taken from the bytes as they are written: no downloaded
// file is opened a second time or read, whichever digest it is held to.
TEST_F(DownloadAll, AFileIsHashedAsItArrivesAndNeverReadBack) {
    std::vector<DownloadJob> jobs;
    for (int i = 0; i < 24; ++i) jobs.push_back(serve(fmt::format("h{}.bin", i), content(i, 1000 + 40000 * i)));
    for (int i = 0; i < 24; i += 3) {
        jobs[i].sha1 = sha1_hex(content(i, 1000 + 40000 * static_cast<std::size_t>(i)));
        if (i % 2 == 0) jobs[i].sha256.clear();
    }
    fs::create_directories(out);
    start();
    // The process learns once, from a file of its own made and removed at
    // once, whether an unnamed file can be named: learnt here, before the
    // folder is watched.
    ASSERT_TRUE(run({serve("first.bin", "learnt")}, 1));
    FolderWatch watch(out);
    auto r = run(jobs, 4);
    ASSERT_TRUE(r) << r.error().text();
    const auto seen = watch.drain();
    ASSERT_FALSE(seen.overflow);
    EXPECT_EQ(seen.reads, 0u);
    EXPECT_EQ(seen.opens, jobs.size()) << "each file is opened once, when it is made";
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(testing::read_file_text(jobs[i].path()), content(i, 1000 + 40000 * static_cast<std::size_t>(i)));
}

// libcurl hands on at most 16 KiB at a time, the first chunk cut short by
// the head: the file and the digests get pieces of 256 KiB, all but
// the last, so a large file costs few writes, and what the pieces hand on is
// the body, byte for byte and in order, whether the body ends at its bound
// (a stated size) or below it.
TEST_F(DownloadAll, ABodyReachesTheFileInPiecesOf256KiB) {
    constexpr std::size_t kPiece = 256 * 1024;
    const std::string bytes = content(3, 4 * kPiece + 12345);
    serve("big.bin", bytes);
    start();
    for (const std::uint64_t bound : {std::uint64_t{bytes.size()}, kUnsizedDownloadLimit}) {
        SCOPED_TRACE(bound);
        const fs::path part = tmp / fmt::format("big-{}.part", bound);
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        std::vector<std::size_t> pieces;
        std::string handed;
        auto r = download_url_to_fd(HttpClient::create({}).value(), server->dl_base() + "/files/big.bin", fd, bound,
                                    cancel, [&](const BodyPiece& p) {
                                        pieces.push_back(p.size());
                                        handed.append(p.front).append(p.back);
                                    });
        ::close(fd);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(pieces, (std::vector<std::size_t>{kPiece, kPiece, kPiece, kPiece, 12345}));
        EXPECT_TRUE(handed == bytes) << "the pieces do not add up to the body";
        EXPECT_EQ(testing::read_file_text(part), bytes);
    }
}

// The record of what each job installed is what a look at the file finds
// afterwards; a job that failed has none.
TEST_F(DownloadAll, EachInstalledFileIsRecordedAsItLies) {
    std::vector<DownloadJob> jobs;
    for (int i = 0; i < 6; ++i) jobs.push_back(serve(fmt::format("r{}.bin", i), content(i, 500 + 900 * i)));
    start();
    std::vector<Installed> installed(jobs.size());
    ASSERT_TRUE(download_all(*downloader, jobs, 3, silent_sink(), cancel, installed));
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        struct stat st {};
        ASSERT_EQ(::stat(jobs[i].path().c_str(), &st), 0);
        EXPECT_TRUE(installed[i].done);
        EXPECT_EQ(installed[i].size, static_cast<std::uint64_t>(st.st_size));
        EXPECT_EQ(installed[i].mtime_seconds, st.st_mtim.tv_sec);
        EXPECT_EQ(installed[i].mtime_nanoseconds, st.st_mtim.tv_nsec);
    }
    auto bad = serve("bad.bin", "bytes");
    bad.sha256 = sha256_hex("other bytes");
    std::vector<Installed> none(1);
    EXPECT_FALSE(download_all(*downloader, std::vector<DownloadJob>{bad}, 1, silent_sink(), cancel, none));
    EXPECT_FALSE(none[0].done);
}

// Jobs placed below a root: missing folders are made there, and a link on the
// way (to a folder outside, or one inside) is never written through, so the
// job fails and the link's target stays as it was.
TEST_F(DownloadAll, BelowARootNoLinkOnTheWayIsFollowed) {
    fs::create_directories(out);
    fs::create_directories(tmp / "outside");
    fs::create_directories(out / "inner");
    fs::create_directory_symlink(tmp / "outside", out / "away");
    fs::create_directory_symlink("inner", out / "alias");
    auto data = Root::open(out).value();
    const auto placed = [&](std::string name, std::string_view place) {
        auto job = serve(name, content(static_cast<int>(name.size()), 3000));
        job.root = &data;
        job.place = checked_relative_path(place).value();
        return job;
    };
    start();
    auto fresh = placed("fresh.bin", "new/deeper/fresh.bin");
    auto r = run({fresh}, 1);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(testing::read_file_text(out / "new/deeper/fresh.bin"), content(9, 3000));
    for (const char* place : {"away/f.bin", "away/sub/f.bin", "alias/f.bin"}) {
        auto job = placed("f.bin", place);
        auto failed = run({job}, 1);
        ASSERT_FALSE(failed) << place;
        EXPECT_EQ(failed.error().text(),
                  fmt::format("не удалось записать {}: на пути стоит символическая ссылка", place));
    }
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
    EXPECT_TRUE(fs::is_empty(out / "inner"));
    EXPECT_EQ(server->count("/dl/files/f.bin"), 0u) << "nothing is requested for a place that cannot be made";
}

// Bytes that differ from the digest a job is held to never install,
// whichever digest it is and whether or not the other one holds; the old
// file stays and no temporary file is left.
TEST_F(DownloadAll, BytesThatDifferFromEitherDigestNeverInstall) {
    const std::string served = content(1, 70000);
    const std::string other = content(2, 70000);
    struct Row {
        const char* what;
        std::string sha256;
        std::string sha1;
        std::string named;  // the digest the refusal names
    };
    const Row rows[] = {
        {"sha256 only", sha256_hex(other), "", sha256_hex(other)},
        {"sha1 only", "", sha1_hex(other), sha1_hex(other)},
        {"sha256 wrong, sha1 right", sha256_hex(other), sha1_hex(served), sha256_hex(other)},
        {"sha256 right, sha1 wrong", sha256_hex(served), sha1_hex(other), sha1_hex(other)},
    };
    start();
    for (const auto& row : rows) {
        auto job = serve("file.bin", served);
        job.sha256 = row.sha256;
        job.sha1 = row.sha1;
        testing::write_file(job.path(), "old");
        auto r = run({job}, 1);
        ASSERT_FALSE(r) << row.what;
        EXPECT_EQ(r.error().text(), fmt::format("files/file.bin: хеш скачанного не совпал (ожидался {})", row.named))
            << row.what;
        EXPECT_EQ(testing::read_file_text(job.path()), "old") << row.what;
        EXPECT_TRUE(part_files(out).empty()) << row.what;
    }
    EXPECT_EQ(server->count("/dl/files/file.bin"), 3u * std::size(rows));
}

// The transport of a batch whose first request, while it is answered 503,
// sees its job's folder swapped for a link to a folder outside: the retry is
// placed below the same root again and never follows the link.
class SwappingDownloader final : public Downloader {
public:
    SwappingDownloader(const Downloader& inner, std::function<void()> swap) : inner_(inner), swap_(std::move(swap)) {}
    std::expected<void, NetError> download(std::string_view rel, int out, std::uint64_t max_bytes,
                                           const std::atomic<bool>& cancel,
                                           const PieceCallback& on_piece) const override {
        auto r = inner_.download(rel, out, max_bytes, cancel, on_piece);
        if (!swapped_.exchange(true)) swap_();
        return r;
    }

private:
    const Downloader& inner_;
    std::function<void()> swap_;
    mutable std::atomic<bool> swapped_{false};
};

TEST_F(DownloadAll, ARetryIntoAFolderSwappedForALinkIsNeverWrittenOutside) {
    struct Row {
        const char* place;   // the job's place below the root
        const char* folder;  // the folder swapped for a link
        const char* text;    // the refusal of the retry
    };
    const Row rows[] = {
        {"sub/f.bin", "sub", "не удалось записать sub/f.bin: на пути стоит символическая ссылка"},
        {"a/b/f.bin", "a/b", "не удалось записать a/b/f.bin: на пути стоит символическая ссылка"},
        {"a/b/f.bin", "a", "не удалось записать a/b/f.bin: на пути стоит символическая ссылка"},
    };
    std::string faults;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        testing::write_file(root / fmt::format("dl/files/f{}.bin", i), content(3, 5000));
        faults += fmt::format(R"({}"/dl/files/f{}.bin":{{"status":503,"times":1}})", i == 0 ? "" : ",", i);
    }
    // Only the first attempt of each file is refused by the server.
    start(R"({"faults":{)" + faults + "}}");
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const std::string url = fmt::format("files/f{}.bin", i);
        fs::remove_all(out);
        fs::create_directories(out / row.place);
        fs::remove(out / row.place);
        fs::remove_all(tmp / "outside");
        fs::create_directories(tmp / "outside" / fs::path(row.place).parent_path());
        auto data = Root::open(out).value();
        const SwappingDownloader swapping(*downloader, [&] {
            fs::remove_all(out / row.folder);
            fs::create_directory_symlink(tmp / "outside" / row.folder, out / row.folder);
        });
        const DownloadJob job{.url = url,
                              .sha256 = sha256_hex(content(3, 5000)),
                              .sha1 = "",
                              .size = 5000,
                              .root = &data,
                              .place = checked_relative_path(row.place).value()};
        auto r = download_all(swapping, std::vector<DownloadJob>{job}, 1, silent_sink(), cancel);
        ASSERT_FALSE(r) << row.place << " / " << row.folder;
        EXPECT_EQ(r.error().text(), row.text) << row.folder;
        EXPECT_EQ(server->count("/dl/" + url), 1u) << "the retry is refused before it asks";
        for (const auto& e : fs::recursive_directory_iterator(tmp / "outside"))
            EXPECT_TRUE(e.is_directory()) << e.path() << " written outside";
    }
}

// A batch sorted by place, as a plan is: the workers' first files lie in as
// many folders as there are workers, not all in the first one, and every
// file lands once.
TEST_F(DownloadAll, TheFilesInFlightTogetherLieInDifferentFolders) {
    constexpr int kFolders = 4, kPerFolder = 6;
    std::vector<DownloadJob> jobs;
    std::string faults;
    for (int f = 0; f < kFolders; ++f)
        for (int i = 0; i < kPerFolder; ++i) {
            const std::string name = fmt::format("f{}/file{}.bin", f, i);
            jobs.push_back(serve(name, content(f * kPerFolder + i, 3000)));
            // Each body comes slowly, so the workers' first files are all in flight at once.
            faults += fmt::format(R"({}"/dl/files/{}":{{"trickle":{{"bytes":1000,"intervalMs":{}}}}})",
                                  faults.empty() ? "" : ",", name, testing::scaled_ms(60));
        }
    start(fmt::format(R"({{"faults":{{{}}}}})", faults));
    ASSERT_TRUE(run(jobs, kFolders));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), jobs.size());
    std::set<std::string> first_folders;
    for (int i = 0; i < kFolders; ++i) first_folders.insert(fs::path(requests[i].path).parent_path().string());
    EXPECT_EQ(first_folders.size(), static_cast<std::size_t>(kFolders));
    std::set<std::string> paths;
    for (const auto& r : requests) paths.insert(r.path);
    EXPECT_EQ(paths.size(), jobs.size()) << "a file asked for twice";
    for (const auto& job : jobs) EXPECT_EQ(testing::read_file_text(job.path()).size(), 3000u) << job.url;
}

// Every job of a batch is handed out exactly once, whatever the counts, and
// the first slots, one per worker, lie in different runs of adjacent jobs.
TEST(JobOrder, EveryJobHasOneSlotAndTheFirstSlotsLieApart) {
    const std::pair<std::size_t, std::size_t> rows[] = {{0, 16},   {1, 16},    {5, 16}, {16, 16},  {17, 16},   {33, 16},
                                                        {250, 16}, {4001, 16}, {7, 3},  {1000, 1}, {64000, 16}};
    for (const auto& [jobs, lanes] : rows) {
        const JobOrder order(jobs, lanes);
        std::vector<int> seen(jobs, 0);
        std::vector<std::size_t> taken;
        for (std::size_t slot = 0; slot < order.slots(); ++slot)
            if (const auto job = order.job(slot)) {
                ASSERT_LT(*job, jobs) << jobs << "/" << lanes;
                ++seen[*job];
                taken.push_back(*job);
            }
        EXPECT_FALSE(order.job(order.slots()).has_value());
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; })) << jobs << "/" << lanes;
        const std::size_t first = std::min(jobs, lanes);
        for (std::size_t i = 1; i < first; ++i)
            EXPECT_GE(taken[i] - taken[i - 1], jobs / lanes) << jobs << "/" << lanes << " slot " << i;
    }
}

}  // namespace
}  // namespace orvalis::core
