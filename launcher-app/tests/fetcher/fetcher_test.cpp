/*
 * Drives a real Fetcher over HTTP against a CommunityServer on the loopback address, first on its
 * own and then under the download jobs. A test puts the served bodies under root/dl, calls start()
 * with a JSON scenario of faults keyed by request path, and only then makes its fetcher, since the
 * base address comes from the running server. What is checked is the outcome a caller sees: the
 * error text, the bytes left in the file, and at times the requests the server counted. The last
 * tests send whole batches through download_all and look for leftover temporary files.
 */
#include "fetcher/fetcher.hpp"

#include "crypto/hash.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/root.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/time_scale.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CommunityServer;
using testing::TempDir;

// A bound no body of these tests comes near.
constexpr std::uint64_t kAnyBound = 1ULL << 30;

class FetcherTest : public ::testing::Test {
protected:
    // The scenario is written before the server is made, so the server finds it when it starts. It
    // returns void because ASSERT_TRUE may only stand in a void function.
    void start(std::string_view scenario = "{}") {
        testing::write_scenario(root, scenario);
        server = std::make_unique<CommunityServer>(root);
        ASSERT_TRUE(server->running()) << server->error();
    }
    // Needs start() first, as it reads the server's base address. The suffix is glued to that base
    // unchanged, so a test can hand in a base with odd endings.
    Fetcher fetcher(std::string suffix = "") { return Fetcher::create(server->dl_base() + suffix).value(); }
    // The fetcher's stream into a file the test makes afresh, as the
    // downloader makes its temporary file.
    static std::expected<void, core::NetError> stream(const Fetcher& f, std::string_view rel, const fs::path& file,
                                                      std::uint64_t max_bytes, const std::atomic<bool>& cancel,
                                                      const core::PieceCallback& on_piece) {
        // O_EXCL makes the open fail on a name already taken, so each call within one test needs a
        // file name of its own. The descriptor closes on return, and the file stays for the test
        // to measure.
        core::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        EXPECT_TRUE(out) << file;
        return f.download(rel, out.get(), max_bytes, cancel, on_piece);
    }

    // Declared first because root is built from it, and therefore destroyed last: the folder is
    // still there while the server goes down.
    TempDir tmp;
    fs::path root = tmp / "server";
    std::unique_ptr<CommunityServer> server;
};

TEST_F(FetcherTest, TrailingSlashesOfTheBaseAreDropped) {
    testing::write_file(root / "dl/runtimes/index.json", R"({"runtimes":{}})");
    start();
    auto f = fetcher("//");
    EXPECT_EQ(f.base(), server->dl_base());
    auto body = f.fetch_bytes("runtimes/index.json", kAnyBound);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(*body, R"({"runtimes":{}})");
    ASSERT_EQ(server->requests().size(), 1u);
    // One slash after "dl" shows that the slashes are gone from the request itself and not just
    // from what base() answers.
    EXPECT_EQ(server->requests()[0].target, "/dl/runtimes/index.json");
    EXPECT_EQ(server->requests()[0].method, "GET");
}

TEST_F(FetcherTest, MissingDocumentReadsAsHttp404) {
    start();
    auto r = fetcher().fetch_bytes("clients/a/index.json", kAnyBound);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              fmt::format("сеть: http://127.0.0.1:{}/dl/clients/a/index.json → HTTP 404 Not Found", server->port()));
}

TEST_F(FetcherTest, StatusesOutsideSuccessLeaveTheFileUntouched) {
    testing::write_file(root / "dl/doc.json", "{}");
    // A status fault needs no file behind it: old.json is never written under root/dl. 599 has no
    // standard reason phrase, which brings out the placeholder text expected below.
    start(R"({"faults":{"/dl/doc.json":{"status":599},"/dl/old.json":{"status":304}}})");
    auto r = fetcher().fetch_bytes("doc.json", kAnyBound);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              fmt::format("сеть: http://127.0.0.1:{}/dl/doc.json → HTTP 599 <unknown status code>", server->port()));
    std::atomic<bool> cancel{false};
    auto d = stream(fetcher(), "old.json", tmp / "old.json.part", kAnyBound, cancel, [](const core::BodyPiece&) {});
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().text().ends_with("→ HTTP 304 Not Modified")) << d.error().text();
    // The helper made this file before the request, so the test is that it stayed empty, not that
    // it is missing.
    EXPECT_EQ(fs::file_size(tmp / "old.json.part"), 0u);
}

// A redirect whose Location is empty is not followed: it is the final reply,
// an error like any other status outside success, body and all.
TEST_F(FetcherTest, ARedirectWithAnEmptyLocationIsTheFinalStatus) {
    start(R"({"faults":{"/dl/f.bin":{"status":302,"location":"","body":"moved away"}}})");
    const auto expected = fmt::format("сеть: {}/f.bin → HTTP 302 Found", server->dl_base());
    std::atomic<bool> cancel{false};
    auto d = stream(fetcher(), "f.bin", tmp / "f.bin.part", kAnyBound, cancel, [](const core::BodyPiece&) {});
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), expected);
    // The reply does carry a body, "moved away", so a size of 0 shows that an error's body is kept
    // out of the file.
    EXPECT_EQ(fs::file_size(tmp / "f.bin.part"), 0u);
    auto f = fetcher().fetch_bytes("f.bin", kAnyBound);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), expected);
}

TEST_F(FetcherTest, ABrokenBodyLeavesWhatWasWritten) {
    testing::write_file(root / "dl/big.json", std::string(50000, 'x'));
    start(R"({"faults":{"/dl/big.json":{"cutAfter":20000}}})");
    std::atomic<bool> cancel{false};
    auto r = stream(fetcher(), "big.json", tmp / "big.part", kAnyBound, cancel, [](const core::BodyPiece&) {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(fmt::format("сеть: {}/big.json: ", server->dl_base())))
        << r.error().text();
    // Of 50000 bytes the server sends 20000 and breaks off, and exactly those remain. The stream
    // does not clean up after itself: whoever owns the file must discard it on an error.
    EXPECT_EQ(fs::file_size(tmp / "big.part"), 20000u);
}

TEST_F(FetcherTest, EmptyBodyMakesAnEmptyFileWithoutChunkCalls) {
    testing::write_file(root / "dl/empty.bin", "");
    start();
    std::atomic<bool> cancel{false};
    int calls = 0;
    ASSERT_TRUE(stream(fetcher(), "empty.bin", tmp / "empty.bin.part", kAnyBound, cancel,
                       [&](const core::BodyPiece&) { ++calls; }));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fs::exists(tmp / "empty.bin.part"));
    EXPECT_EQ(fs::file_size(tmp / "empty.bin.part"), 0u);
}

TEST_F(FetcherTest, ChunksAreNeverEmptyAndAddUpToTheFile) {
    // 3 MiB and 5 bytes is 12 pieces of 256 KiB with 5 bytes over, so at the cap checked below it
    // takes at least 13 calls, and the pieces cannot all be full ones.
    testing::write_file(root / "dl/f.bin", std::string(3 * 1024 * 1024 + 5, 'q'));
    start();
    std::atomic<bool> cancel{false};
    std::uint64_t sum = 0;
    bool zero = false;
    ASSERT_TRUE(stream(fetcher(), "f.bin", tmp / "f.part", kAnyBound, cancel, [&](const core::BodyPiece& piece) {
        const auto n = piece.size();
        zero = zero || n == 0;
        EXPECT_LE(n, 256u * 1024u);
        sum += n;
    }));
    EXPECT_FALSE(zero);
    EXPECT_EQ(sum, 3u * 1024u * 1024u + 5u);
}

TEST_F(FetcherTest, ACancelSetBeforehandStillSendsTheRequestAndWritesNothing) {
    testing::write_file(root / "dl/f.bin", "data");
    start();
    std::atomic<bool> cancel{true};
    auto r = stream(fetcher(), "f.bin", tmp / "f.bin.part", kAnyBound, cancel, [](const core::BodyPiece&) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "скачивание прервано");
    // The flag does not hold the request back: the server has counted it, and the stream stops
    // before the first byte is written.
    EXPECT_EQ(server->count("/dl/f.bin"), 1u);
    EXPECT_EQ(fs::file_size(tmp / "f.bin.part"), 0u);
    // The status is still tested first.
    auto missing = stream(fetcher(), "nothing.bin", tmp / "n.part", kAnyBound, cancel, [](const core::BodyPiece&) {});
    // The flag is still set here, yet the error is the 404 and not the interruption: a bad status
    // wins over a cancel.
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().ends_with("→ HTTP 404 Not Found"));
}

TEST_F(FetcherTest, AFailedReadKeepsTheBytesWrittenSoFar) {
    testing::write_file(root / "dl/f.bin", std::string(100000, 'z'));
    start(R"({"faults":{"/dl/f.bin":{"cutAfter":30000}}})");
    std::atomic<bool> cancel{false};
    auto r = stream(fetcher(), "f.bin", tmp / "f.part", kAnyBound, cancel, [](const core::BodyPiece&) {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(fmt::format("сеть: {}/f.bin: ", server->dl_base())));
    EXPECT_EQ(fs::file_size(tmp / "f.part"), 30000u);
}

TEST_F(FetcherTest, AStalledStreamFailsOnceItsSilenceLimitPasses) {
    testing::write_file(root / "dl/f.bin", std::string(10000, 'z'));
    start(R"({"faults":{"/dl/f.bin":{"trickle":{"bytes":1000,"intervalMs":3000}}}})");
    auto limits = Fetcher::default_limits();
    // The server pauses 3000 ms between pieces of 1000 bytes, ten times this limit, so the first
    // pause is enough to fail. Only this limit is changed; the others keep their defaults.
    limits.stream_client.read = 300ms;
    auto f = Fetcher::create(server->dl_base(), limits).value();
    std::atomic<bool> cancel{false};
    auto r = stream(f, "f.bin", tmp / "f.part", kAnyBound, cancel, [](const core::BodyPiece&) {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("timed out"), std::string::npos) << r.error().text();
}

// While it lives, files this process writes stop growing at `bytes`: the
// write fails with EFBIG (the signal that would end the process ignored).
class FileSizeLimit {
public:
    // Only the soft limit is lowered. The hard one stays as it was, which lets the destructor
    // raise the soft limit again without special rights. The limit holds for the whole process, so
    // an object of this class should live just as long as the write under test.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit l = old_;
        l.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &l);
        // By default SIGXFSZ ends the process; once it is ignored, the write returns an error that
        // the code under test can report.
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    // The limit is lifted before the signal's old handling returns, so no write can meet the limit
    // with the signal live again.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }
    // A copy would put the saved limit and signal handling back a second time, at a moment of its
    // own.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_signal_)(int) = SIG_DFL;
};

TEST_F(FetcherTest, AWriteThatFailsIsAFileError) {
    testing::write_file(root / "dl/f.bin", std::string(10000, 'z'));
    start();
    std::atomic<bool> cancel{false};
    {
        // The file is a temporary one made afresh at a name of its own
        // (nothing standing there is ever opened), so no device can stand in
        // for a full disk: the file stops growing instead.
        FileSizeLimit limit(4096);
        // The body's 10000 bytes cannot fit in 4096, so the failure comes partway through the
        // file, not at its opening.
        auto d = stream(fetcher(), "f.bin", tmp / "f.part", kAnyBound, cancel, [](const core::BodyPiece&) {});
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().text(), "io: File too large (os error 27)");
    }
}

// The stream above answers the bare cause (it holds a descriptor, no name);
// a job that meets the same failure names its file, as every other file
// failure does, so a command shows the same sentence for it.
TEST_F(FetcherTest, AJobWhoseWriteFailsNamesItsFile) {
    const std::string bytes(10000, 'z');
    testing::write_file(root / "dl/f.bin", bytes);
    start();
    const auto out = core::Root::open_created(tmp / "out").value();
    // The url is relative to the fetcher's base, and the place is relative to the root. The job
    // holds only a pointer to the root, so `out` must outlive it.
    const core::DownloadJob job{.url = "f.bin",
                                .sha256 = "",
                                .sha1 = core::sha1_hex(bytes),
                                .size = bytes.size(),
                                .root = &out,
                                .place = core::checked_relative_path("sub/f.bin").value()};
    auto f = fetcher();
    std::atomic<bool> cancel{false};
    {
        FileSizeLimit limit(4096);
        auto d = core::download_one(f, job, cancel);
        ASSERT_FALSE(d);
        // The sentence names the place inside the root, not the full path and not the temporary
        // file that was really being written.
        EXPECT_EQ(d.error().text(), "не удалось записать sub/f.bin: файл слишком велик");
    }
}

// The whole road: one Fetcher shared by 16 workers of one batch.
TEST_F(FetcherTest, ABatchThroughTheFetcherStopsAtTheCorruptFile) {
    const auto out = core::Root::open_created(tmp / "out").value();
    std::vector<core::DownloadJob> jobs;
    for (int i = 0; i < 200; ++i) {
        // The number in the text and the growing length make every body differ, so each has its
        // own SHA-1 and no two jobs share a url or a place. Body 42 is 8 + 542 = 550 bytes long
        // and lies in folder "2a", 42 in hex.
        std::string bytes = fmt::format("file {} ", i) + std::string(static_cast<std::size_t>(500 + i), 'k');
        testing::write_file(root / "dl/assets/objects" / fmt::format("{:02x}", i) / core::sha1_hex(bytes), bytes);
        jobs.push_back(
            {.url = fmt::format("assets/objects/{:02x}/{}", i, core::sha1_hex(bytes)),
             .sha256 = "",
             .sha1 = core::sha1_hex(bytes),
             .size = bytes.size(),
             .root = &out,
             .place = core::checked_relative_path(fmt::format("{:02x}/{}", i, core::sha1_hex(bytes))).value()});
    }
    // A reference into the vector, good only because no job is added after this point.
    const auto& bad = jobs[42];
    // An older file already stands at the destination, so the test can tell a failed job that
    // leaves it alone from one that replaces or removes it.
    testing::write_file(bad.path(), "before");
    // The doubled braces are fmt's escapes for single ones in the JSON; only the lone pair takes
    // the url.
    start(fmt::format(R"({{"faults":{{"/dl/{}":{{"wrongBytes":true}}}}}})", bad.url));
    auto f = fetcher();
    std::atomic<bool> cancel{false};
    std::mutex m;
    std::vector<core::Progress> seen;
    auto r = core::download_all(
        f, jobs, 16,
        [&](core::Progress p) {
            // Reports may come from several workers at once, so the vector is guarded.
            std::scoped_lock lock(m);
            seen.push_back(std::move(p));
        },
        cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), fmt::format("{}: хеш скачанного не совпал (ожидался {})", bad.url, bad.sha1));
    // The wrong bytes arrive whole, yet the job asks three times in all before it gives up on the
    // hash.
    EXPECT_EQ(server->count("/dl/" + bad.url), 3u);
    EXPECT_EQ(testing::read_file_text(bad.path()), "before");
    // Walks the whole temporary folder, so a leftover is found wherever it lies, including those
    // of the other jobs that were under way when the batch stopped.
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
        EXPECT_FALSE(core::is_temp_name(e.path().filename().string())) << e.path();
}

TEST_F(FetcherTest, CancelDuringATrickledBatchEndsPromptlyWithoutLeftovers) {
    const auto out = core::Root::open_created(tmp / "out").value();
    std::vector<core::DownloadJob> jobs;
    for (int i = 0; i < 8; ++i) {
        testing::write_file(root / "dl/t" / fmt::format("{}.bin", i), std::string(50000, 'a'));
        jobs.push_back({.url = fmt::format("t/{}.bin", i),
                        .sha256 = "",
                        .sha1 = "",
                        .size = 50000,
                        .root = &out,
                        .place = core::checked_relative_path(fmt::format("{}.bin", i)).value()});
    }
    // The pattern slows all eight files: 50000 bytes at 500 a piece is 100 pieces, about 10 s at
    // 100 ms each. A batch that ignored the cancel would far overrun the 1 s allowed below. Both
    // times are scaled alike for slow machines.
    start(fmt::format(R"({{"faults":{{"/dl/t/*":{{"trickle":{{"bytes":500,"intervalMs":{}}}}}}}}})",
                      testing::scaled_ms(100)));
    auto f = fetcher();
    std::atomic<bool> cancel{false};
    std::atomic<std::int64_t> raised_ns{0};
    // Cancelled at the first report, while every worker waits for its next piece.
    auto r = core::download_all(
        f, jobs, 16,
        [&](core::Progress) {
            // exchange returns the old value, so only the first report notes the time; later
            // reports cannot move the start of the measurement.
            if (!cancel.exchange(true)) raised_ns = std::chrono::steady_clock::now().time_since_epoch().count();
        },
        cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "скачивание прервано");
    // Measured from the moment the flag was raised, not from the start of the batch, so the time
    // taken to connect and get the first piece does not count.
    EXPECT_LT(std::chrono::steady_clock::now().time_since_epoch() - std::chrono::nanoseconds(raised_ns.load()),
              testing::scaled(1s));
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
        EXPECT_FALSE(core::is_temp_name(e.path().filename().string())) << e.path();
}

}  // namespace
}  // namespace orvalis::app
