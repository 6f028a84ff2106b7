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
    void start(std::string_view scenario = "{}") {
        testing::write_scenario(root, scenario);
        server = std::make_unique<CommunityServer>(root);
        ASSERT_TRUE(server->running()) << server->error();
    }
    Fetcher fetcher(std::string suffix = "") { return Fetcher::create(server->dl_base() + suffix).value(); }
    // The fetcher's stream into a file the test makes afresh, as the
    // downloader makes its temporary file.
    static std::expected<void, core::NetError> stream(const Fetcher& f, std::string_view rel, const fs::path& file,
                                                      std::uint64_t max_bytes, const std::atomic<bool>& cancel,
                                                      const std::function<void(std::string_view)>& on_piece) {
        core::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        EXPECT_TRUE(out) << file;
        return f.download(rel, out.get(), max_bytes, cancel, on_piece);
    }

    TempDir tmp;
    fs::path root = tmp / "server";
    std::unique_ptr<CommunityServer> server;
};

TEST_F(FetcherTest, TrailingSlashesOfTheBaseAreDropped) {
    testing::write_file(root / "dl/runtimes/index.json", R"({"runtimes":{}})");
    start();
    auto f = fetcher("//");
    EXPECT_EQ(f.base(), server->dl_base());
    ASSERT_TRUE(f.fetch_to_file("runtimes/index.json", tmp / "runtimes.json", kAnyBound, core::never_cancelled()));
    EXPECT_EQ(testing::read_file_text(tmp / "runtimes.json"), R"({"runtimes":{}})");
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].target, "/dl/runtimes/index.json");
    EXPECT_EQ(server->requests()[0].method, "GET");
}

TEST_F(FetcherTest, MissingDocumentReadsAsHttp404AndCreatesNoFile) {
    start();
    auto r = fetcher().fetch_to_file("clients/a/index.json", tmp / "index.json", kAnyBound, core::never_cancelled());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              fmt::format("сеть: http://127.0.0.1:{}/dl/clients/a/index.json → HTTP 404 Not Found", server->port()));
    EXPECT_FALSE(fs::exists(tmp / "index.json"));
}

TEST_F(FetcherTest, StatusesOutsideSuccessLeaveTheFileUntouched) {
    testing::write_file(root / "dl/doc.json", "{}");
    start(R"({"faults":{"/dl/doc.json":{"status":599},"/dl/old.json":{"status":304}}})");
    testing::write_file(tmp / "doc.json", "kept");
    auto r = fetcher().fetch_to_file("doc.json", tmp / "doc.json", kAnyBound, core::never_cancelled());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              fmt::format("сеть: http://127.0.0.1:{}/dl/doc.json → HTTP 599 <unknown status code>", server->port()));
    EXPECT_EQ(testing::read_file_text(tmp / "doc.json"), "kept");
    std::atomic<bool> cancel{false};
    auto d = stream(fetcher(), "old.json", tmp / "old.json.part", kAnyBound, cancel, [](std::string_view) {});
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().text().ends_with("→ HTTP 304 Not Modified")) << d.error().text();
    EXPECT_EQ(fs::file_size(tmp / "old.json.part"), 0u);
}

// A redirect whose Location is empty is not followed: it is the final reply,
// an error like any other status outside success, body and all.
TEST_F(FetcherTest, ARedirectWithAnEmptyLocationIsTheFinalStatus) {
    start(R"({"faults":{"/dl/f.bin":{"status":302,"location":"","body":"moved away"}}})");
    const auto expected = fmt::format("сеть: {}/f.bin → HTTP 302 Found", server->dl_base());
    std::atomic<bool> cancel{false};
    auto d = stream(fetcher(), "f.bin", tmp / "f.bin.part", kAnyBound, cancel, [](std::string_view) {});
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), expected);
    EXPECT_EQ(fs::file_size(tmp / "f.bin.part"), 0u);
    auto f = fetcher().fetch_to_file("f.bin", tmp / "f.bin", kAnyBound, core::never_cancelled());
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), expected);
    EXPECT_FALSE(fs::exists(tmp / "f.bin"));
}

TEST_F(FetcherTest, ABrokenDocumentBodyLeavesWhatWasWritten) {
    testing::write_file(root / "dl/big.json", std::string(50000, 'x'));
    start(R"({"faults":{"/dl/big.json":{"cutAfter":20000}}})");
    auto r = fetcher().fetch_to_file("big.json", tmp / "big.json", kAnyBound, core::never_cancelled());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(fmt::format("сеть: {}/big.json: ", server->dl_base())))
        << r.error().text();
    EXPECT_EQ(fs::file_size(tmp / "big.json"), 20000u);
}

TEST_F(FetcherTest, EmptyBodyMakesAnEmptyFileWithoutChunkCalls) {
    testing::write_file(root / "dl/empty.bin", "");
    start();
    std::atomic<bool> cancel{false};
    int calls = 0;
    ASSERT_TRUE(
        stream(fetcher(), "empty.bin", tmp / "empty.bin.part", kAnyBound, cancel, [&](std::string_view) { ++calls; }));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fs::exists(tmp / "empty.bin.part"));
    EXPECT_EQ(fs::file_size(tmp / "empty.bin.part"), 0u);
}

TEST_F(FetcherTest, ChunksAreNeverEmptyAndAddUpToTheFile) {
    testing::write_file(root / "dl/f.bin", std::string(3 * 1024 * 1024 + 5, 'q'));
    start();
    std::atomic<bool> cancel{false};
    std::uint64_t sum = 0;
    bool zero = false;
    ASSERT_TRUE(stream(fetcher(), "f.bin", tmp / "f.part", kAnyBound, cancel, [&](std::string_view piece) {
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
    auto r = stream(fetcher(), "f.bin", tmp / "f.bin.part", kAnyBound, cancel, [](std::string_view) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "скачивание прервано");
    EXPECT_EQ(server->count("/dl/f.bin"), 1u);
    EXPECT_EQ(fs::file_size(tmp / "f.bin.part"), 0u);
    // The status is still tested first.
    auto missing = stream(fetcher(), "nothing.bin", tmp / "n.part", kAnyBound, cancel, [](std::string_view) {});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().ends_with("→ HTTP 404 Not Found"));
}

TEST_F(FetcherTest, AFailedReadKeepsTheBytesWrittenSoFar) {
    testing::write_file(root / "dl/f.bin", std::string(100000, 'z'));
    start(R"({"faults":{"/dl/f.bin":{"cutAfter":30000}}})");
    std::atomic<bool> cancel{false};
    auto r = stream(fetcher(), "f.bin", tmp / "f.part", kAnyBound, cancel, [](std::string_view) {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(fmt::format("сеть: {}/f.bin: ", server->dl_base())));
    EXPECT_EQ(fs::file_size(tmp / "f.part"), 30000u);
}

TEST_F(FetcherTest, AStalledStreamFailsOnceItsSilenceLimitPasses) {
    testing::write_file(root / "dl/f.bin", std::string(10000, 'z'));
    start(R"({"faults":{"/dl/f.bin":{"trickle":{"bytes":1000,"intervalMs":3000}}}})");
    auto limits = Fetcher::default_limits();
    limits.stream_client.read = 300ms;
    auto f = Fetcher::create(server->dl_base(), limits).value();
    std::atomic<bool> cancel{false};
    auto r = stream(f, "f.bin", tmp / "f.part", kAnyBound, cancel, [](std::string_view) {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("timed out"), std::string::npos) << r.error().text();
}

// While it lives, files this process writes stop growing at `bytes`: the
// write fails with EFBIG (the signal that would end the process ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit l = old_;
        l.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &l);
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_signal_)(int) = SIG_DFL;
};

TEST_F(FetcherTest, AWriteThatFailsIsAFileErrorForStreamsAndForDocuments) {
    testing::write_file(root / "dl/f.bin", std::string(10000, 'z'));
    start();
    std::atomic<bool> cancel{false};
    {
        // Both files are temporary ones made afresh at a name of their own
        // (nothing standing there is ever opened), so no device can stand in
        // for a full disk: the file stops growing instead.
        FileSizeLimit limit(4096);
        auto d = stream(fetcher(), "f.bin", tmp / "f.part", kAnyBound, cancel, [](std::string_view) {});
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().text(), "io: File too large (os error 27)");
        // The document's own write names its file, never the network.
        auto f = fetcher().fetch_to_file("f.bin", tmp / "doc.tmp", kAnyBound, core::never_cancelled());
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().text(),
                  fmt::format("не удалось записать {}: файл слишком велик", (tmp / "doc.tmp").string()));
    }
    auto taken = fetcher().fetch_to_file("f.bin", "/dev/full", kAnyBound, core::never_cancelled());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(), "не удалось записать /dev/full: на этом месте уже есть другой файл или папка");
    auto missing_dir = fetcher().fetch_to_file("f.bin", tmp / "no/such/dir/f.bin", kAnyBound, core::never_cancelled());
    ASSERT_FALSE(missing_dir);
    EXPECT_EQ(missing_dir.error().text(),
              fmt::format("не удалось записать {}: нет такого файла или папки", (tmp / "no/such/dir/f.bin").string()));
}

// The whole road: one Fetcher shared by 16 workers of one batch.
TEST_F(FetcherTest, ABatchThroughTheFetcherStopsAtTheCorruptFile) {
    std::vector<core::DownloadJob> jobs;
    for (int i = 0; i < 200; ++i) {
        std::string bytes = fmt::format("file {} ", i) + std::string(static_cast<std::size_t>(500 + i), 'k');
        testing::write_file(root / "dl/assets/objects" / fmt::format("{:02x}", i) / core::sha1_hex(bytes), bytes);
        core::DownloadJob job;
        job.url = fmt::format("assets/objects/{:02x}/{}", i, core::sha1_hex(bytes));
        job.dest = tmp / "out" / fmt::format("{:02x}", i) / core::sha1_hex(bytes);
        job.sha1 = core::sha1_hex(bytes);
        job.size = bytes.size();
        jobs.push_back(std::move(job));
    }
    const auto& bad = jobs[42];
    testing::write_file(bad.dest, "before");
    start(fmt::format(R"({{"faults":{{"/dl/{}":{{"wrongBytes":true}}}}}})", bad.url));
    auto f = fetcher();
    std::atomic<bool> cancel{false};
    std::mutex m;
    std::vector<core::Progress> seen;
    auto r = core::download_all(
        f, jobs, 16,
        [&](core::Progress p) {
            std::scoped_lock lock(m);
            seen.push_back(std::move(p));
        },
        cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), fmt::format("{}: хеш скачанного не совпал (ожидался {})", bad.url, bad.sha1));
    EXPECT_EQ(server->count("/dl/" + bad.url), 3u);
    EXPECT_EQ(testing::read_file_text(bad.dest), "before");
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
        EXPECT_FALSE(core::is_temp_name(e.path().filename().string())) << e.path();
}

TEST_F(FetcherTest, CancelDuringATrickledBatchEndsPromptlyWithoutLeftovers) {
    std::vector<core::DownloadJob> jobs;
    for (int i = 0; i < 8; ++i) {
        testing::write_file(root / "dl/t" / fmt::format("{}.bin", i), std::string(50000, 'a'));
        core::DownloadJob job;
        job.url = fmt::format("t/{}.bin", i);
        job.dest = tmp / "out" / fmt::format("{}.bin", i);
        job.size = 50000;
        jobs.push_back(std::move(job));
    }
    start(fmt::format(R"({{"faults":{{"/dl/t/*":{{"trickle":{{"bytes":500,"intervalMs":{}}}}}}}}})",
                      testing::scaled_ms(100)));
    auto f = fetcher();
    std::atomic<bool> cancel{false};
    std::atomic<std::int64_t> raised_ns{0};
    // Cancelled at the first report, while every worker waits for its next piece.
    auto r = core::download_all(
        f, jobs, 16,
        [&](core::Progress) {
            if (!cancel.exchange(true)) raised_ns = std::chrono::steady_clock::now().time_since_epoch().count();
        },
        cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "скачивание прервано");
    EXPECT_LT(std::chrono::steady_clock::now().time_since_epoch() - std::chrono::nanoseconds(raised_ns.load()),
              testing::scaled(1s));
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
        EXPECT_FALSE(core::is_temp_name(e.path().filename().string())) << e.path();
}

}  // namespace
}  // namespace orvalis::app
