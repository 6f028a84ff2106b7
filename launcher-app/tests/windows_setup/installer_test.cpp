/*
 * Tests the two operations behind the offline step: running an installer script as a child
 * process, and downloading an installer under a signed digest and size. Both report through a
 * shared progress object, which also carries the cancel request in the other direction, and both
 * have to set finished on failure as well, because a progress window waits for it. The download
 * tests use a local HTTP server with a normal, a chunked, a slow and an endless file. They check
 * the returned text together with what is left on disk: a failed download may leave neither a
 * partial file nor a changed old installer.
 */
#include "windows_setup/installer.hpp"

#include "fsutil/root.hpp"

#include "crypto/hash.hpp"
#include "testing/core_error.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/time_scale.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace orvalis::app {
namespace {

using namespace std::chrono_literals;
using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

fs::path script(const TempDir& tmp, std::string_view name, std::string_view body) {
    fs::path p = tmp / name;
    write_file(p, "#!/bin/sh\n" + std::string(body));
    // The runner starts the file directly, so it needs the execute bit; the first line then hands
    // it to the shell.
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

TEST(RunInstaller, ExitCodesBecomeTheirTexts) {
    TempDir tmp;
    // Exit code 0 is success and any other becomes a text with the decimal and the eight-digit hex
    // value. An installer ended by a signal gets 128 plus the signal number: SIGTERM is 15, so
    // 143, or 0x8F.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"exit 0", std::nullopt},
        {"exit 1", "код 1 (0x00000001)"},
        {"exit 5", "код 5 (0x00000005)"},
        {"kill -TERM $$", "код 143 (0x0000008F)"},
    };
    for (const auto& [body, text] : cases) {
        // A fresh object for each case, since finished stays true once it has been set.
        auto progress = std::make_shared<InstallProgress>();
        auto r = run_webview2_installer(script(tmp, "i.sh", body), progress);
        EXPECT_TRUE(progress->finished) << body;
        if (text) EXPECT_EQ(core::error_text(r.error()), *text) << body;
        else EXPECT_TRUE(r) << r.error();
    }
}

TEST(RunInstaller, GetsExactlyTheSilentInstallArguments) {
    TempDir tmp;
    const fs::path record = tmp / "args";
    auto r = run_webview2_installer(
        script(tmp, "i.sh", "for a in \"$@\"; do printf '%s|' \"$a\"; done > '" + record.string() + "'\n"),
        std::make_shared<InstallProgress>());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file_text(record), "/silent|/install|");
}

TEST(RunInstaller, AnInstallerThatCannotStartIsNamed) {
    TempDir tmp;
    auto progress = std::make_shared<InstallProgress>();
    auto r = run_webview2_installer(tmp / "missing.exe", progress);
    // The text names the full path and the system's reason, so a failed start can be told apart
    // from an installer that ran and exited with an error.
    EXPECT_EQ(core::error_text(r.error()),
              "запуск " + (tmp / "missing.exe").string() + ": No such file or directory (os error 2)");
    EXPECT_TRUE(progress->finished);
}

TEST(RunInstaller, CancelEndsTheInstallerAndWhatItStarted) {
    TempDir tmp;
    const fs::path pid_file = tmp / "pid";
    // The shell starts a child and waits; both must be gone after the cancel.
    auto installer = script(tmp, "i.sh",
                            "sleep 60 &\necho $! > '" + pid_file.string() + ".tmp'\nmv '" + pid_file.string() +
                                ".tmp' '" + pid_file.string() + "'\nwait\n");
    auto progress = std::make_shared<InstallProgress>();
    std::optional<std::expected<void, core::CoreError>> result;
    // The call blocks until the installer ends, so it needs its own thread. result is written
    // there and may be read only after the join.
    std::jthread worker([&] { result = run_webview2_installer(installer, progress); });
    // Waits up to 10 seconds for the child to exist. A cancel sent earlier could end the shell
    // before it had started anything, and the test would prove nothing.
    for (int i = 0; i < 1000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(pid_file));
    const pid_t child = std::stoi(read_file_text(pid_file));
    const auto cancelled_at = std::chrono::steady_clock::now();
    progress->cancel_requested = true;
    worker.join();
    // Far less than the 60 seconds the child sleeps, and stretched by the test time scale for slow
    // machines.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, orvalis::testing::scaled(5s));
    EXPECT_EQ(core::error_text(result->error()), "установка отменена");
    EXPECT_TRUE(progress->finished);
    // The sleeping child (reparented, so not ours to reap) disappears once killed.
    bool gone = false;
    // The kill and the disappearance of the process are not simultaneous, so this polls for up to
    // 5 seconds. An empty stat text or state Z both count as gone.
    for (int i = 0; i < 500 && !gone; ++i) {
        std::string stat = read_file_text("/proc/" + std::to_string(child) + "/stat");
        gone = stat.empty() || stat.find(") Z ") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

class DownloadInstaller : public ::testing::Test {
protected:
    void SetUp() override {
        body = std::string(700000, '\0');
        // i * 31 alone would repeat every 256 bytes; mixing in i >> 9 changes the pattern every
        // 512. At i = 0 the byte is 0, at i = 512 it is 1, so a block lost or written at the wrong
        // offset changes the digest.
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31) ^ (i >> 9));
        http.server().Get("/file.exe", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
        http.server().Get("/chunked.exe", [this](const httplib::Request&, httplib::Response& res) {
            // A chunked answer carries no Content-Length, so the client cannot learn the total
            // from it.
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                sink.write(body.data(), body.size());
                sink.done();
                return true;
            });
        });
        http.server().Get("/slow.exe", [this](const httplib::Request&, httplib::Response& res) {
            // At most 1000 bytes every 100 ms: the 700000 bytes would take about 70 seconds, which
            // leaves ample time for a cancel.
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(100ms);
                                         return sink.write(body.data() + offset,
                                                           std::min<std::size_t>(1000, body.size() - offset));
                                     });
        });
        http.server().Get("/endless.exe", [](const httplib::Request&, httplib::Response& res) {
            // The provider never calls done(), so this response ends only when the client closes
            // the connection.
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                static const std::string piece(64 * 1024, 'x');
                return sink.write(piece.data(), piece.size());
            });
        });
        ASSERT_TRUE(http.start());
    }
    // Splits dest into the opened folder and the name below it, the form the download expects.
    // dest is read at call time, so a test may change it first, and the size defaults to the true
    // length of the body.
    std::expected<fs::path, std::string> download(std::string_view path, std::string_view sha,
                                                  std::optional<std::uint64_t> size = std::nullopt) {
        // The installer's folder opened as the cache folder is, the name below it.
        auto folder = core::Root::open(dest.parent_path());
        if (!folder) return std::unexpected(folder.error().text());
        auto got = download_webview2_installer(http.url(path), *folder, core::fixed_path(dest.filename().string()), sha,
                                               size.value_or(body.size()), progress);
        if (!got) return std::unexpected(core::error_text(got.error()));
        return std::move(*got);
    }

    TempDir tmp;
    std::string body;
    // Has to stay declared after body: members are destroyed in reverse, so the server stops
    // before the bytes its handlers send are gone.
    orvalis::testing::HttpServer http;
    fs::path dest = tmp / "webview2-offline.exe";
    fs::path part = tmp / "webview2-offline.part";
    std::shared_ptr<InstallProgress> progress = std::make_shared<InstallProgress>();
};

TEST_F(DownloadInstaller, AMatchingDigestGivesAnExecutableFileAtTheDestination) {
    progress->total = 5;
    std::string upper = core::sha256_hex(body);
    // Upper-case digits must match too, so the comparison cannot be a plain one against lower-case
    // hex.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto r = download("/file.exe", upper);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, dest);
    EXPECT_EQ(read_file_text(dest), body);
    EXPECT_FALSE(fs::exists(part));
    // Exactly owner read, write and execute: the file has to be startable, and the group and
    // others get nothing.
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(progress->done.load(), body.size());
    EXPECT_EQ(progress->total.load(), body.size());  // the stated length replaced the guess
    EXPECT_TRUE(progress->finished);
}

TEST_F(DownloadInstaller, WithoutAStatedLengthTheCreatorsTotalStays) {
    progress->total = 5;
    auto r = download("/chunked.exe", core::sha256_hex(body));
    ASSERT_TRUE(r) << r.error();
    // The full body arrived, yet the total is still the 5 set beforehand, because a chunked answer
    // offers nothing to replace it with.
    EXPECT_EQ(progress->total.load(), 5u);
}

TEST_F(DownloadInstaller, AWrongDigestDeletesThePartialFileAndKeepsTheOldInstaller) {
    write_file(dest, "old");
    // Besides a well-formed digest of another file, the list holds the right digest without its
    // first digit: 63 matching digits must not pass for a match.
    for (std::string sha : {std::string(64, '0'), std::string(), core::sha256_hex(body).substr(1)}) {
        auto r = download("/file.exe", sha);
        EXPECT_EQ(r.error(), "sha256 установщика не совпал с подписанным — зеркало отдало не тот файл");
        EXPECT_FALSE(fs::exists(part));
        EXPECT_EQ(read_file_text(dest), "old");
    }
}

// The signed size bounds the download: a body past it (stated or endless)
// fails with the URL and the size, and nothing of it is kept.
TEST_F(DownloadInstaller, NoByteBeyondTheSignedSizeIsRead) {
    write_file(dest, "old");
    for (const char* path : {"/file.exe", "/endless.exe"}) {
        SCOPED_TRACE(path);
        // The digest is the right one for the body, so for /file.exe only the limit of 22 bytes
        // can refuse it. That answer states its 700000 bytes up front, while the endless one has
        // to be stopped by counting.
        auto r = download(path, core::sha256_hex(body), 22);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), http.url(path) + ": response body larger than 22 bytes");
        EXPECT_LE(progress->done.load(), 22u);
        EXPECT_FALSE(fs::exists(part));
        EXPECT_EQ(read_file_text(dest), "old");
    }
}

TEST_F(DownloadInstaller, HttpFailuresNameTheUrl) {
    auto r = download("/missing.exe", core::sha256_hex(body));
    EXPECT_EQ(r.error(), http.url("/missing.exe") + ": HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(part));  // nothing is written before a good response head
    // Nothing is expected to listen on port 1, so the connection is refused. The function is
    // called directly because download() builds its urls from the running server.
    const std::string closed = "http://127.0.0.1:1/x.exe";
    auto folder = core::Root::open(tmp.path());
    ASSERT_TRUE(folder);
    auto refused = download_webview2_installer(closed, *folder, core::fixed_path("webview2-offline.exe"),
                                               core::sha256_hex(body), body.size(), progress);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(core::error_text(refused.error()).starts_with(closed + ": ")) << refused.error();
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(DownloadInstaller, CancelStopsTheDownloadAndDeletesThePartialFile) {
    std::optional<std::expected<fs::path, std::string>> r;
    std::jthread worker([&] { r = download("/slow.exe", core::sha256_hex(body)); });
    // Waits for the first bytes, so the cancel hits a transfer that is under way; one sent before
    // the start would not show that a partial file is removed.
    for (int i = 0; i < 1000 && progress->done.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(progress->done.load(), 0u);
    progress->cancel_requested = true;
    worker.join();
    EXPECT_EQ(r->error(), "скачивание отменено");
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(progress->finished);
}

TEST_F(DownloadInstaller, APartialFileThatCannotBeCreatedAnswersTheSystemText) {
    // The parent folder does not exist, so the failure is local, and its text is the system's own
    // with no url in front.
    dest = tmp / "missing/webview2-offline.exe";
    auto r = download("/file.exe", core::sha256_hex(body));
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST_F(DownloadInstaller, WhatStandsAtTheOldPartialNameIsLeftAlone) {
    // Writing a file below this name makes it a folder. The download still succeeds, so it cannot
    // depend on that name being free, and it must neither replace nor empty what it finds there.
    write_file(part / "x", "the player's");
    auto r = download("/file.exe", core::sha256_hex(body));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file_text(dest), body);
    EXPECT_EQ(read_file_text(part / "x"), "the player's");
}

}  // namespace
}  // namespace orvalis::app
