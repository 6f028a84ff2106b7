// The apply command against a loopback community server: the release
// document and the archive come over HTTP, the "executable" is a real file in
// a temporary folder, and the events go to a recording sink.

#include "selfupdate/update_apply.hpp"
#include "json/writer.hpp"
#include "selfupdate/apply_progress.hpp"

#include "build_config.hpp"
#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "json/writer.hpp"
#include "selfupdate/apply_progress.hpp"
#include "state/app_state.hpp"
#include "support/recording_sink.hpp"
#include "testing/community_server.hpp"
#include "testing/core_error.hpp"
#include "testing/release_docs.hpp"
#include "testing/temp_dir.hpp"
#include "testing/zip.hpp"
#include "update/download.hpp"
#include "update/install.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::dev_signed;
using orvalis::testing::read_file_text;
using orvalis::testing::write_file;

// Runs the apply against real files. exe is initialised from exe_dir and must stay below it, and
// the server reads from root, which therefore has to outlive it. Tests may replace exe before
// calling apply().
class Apply : public ::testing::Test {
protected:
    orvalis::testing::TempDir root, data, exe_dir;
    std::unique_ptr<orvalis::testing::CommunityServer> server;
    std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
    std::shared_ptr<AppState> state;
    fs::path exe = exe_dir / "launcher";
    const std::string next_build = std::string(200000, 'n') + "the next build";

    void SetUp() override {
        // The empty list keeps the server from signing anything, so the signature has to be in the
        // file already; dev_signed puts it there.
        orvalis::testing::write_scenario(root.path(), R"({"signed":[]})");
        server = std::make_unique<orvalis::testing::CommunityServer>(root.path());
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // against a dead server.
        ASSERT_TRUE(server->running()) << server->error();
        AppStateInit init;
        init.data_dir = data.path();
        init.base_url = server->base_url();
        // This key has to match the one dev_signed signs with, or every published document would
        // end in the signature error.
        init.index_key = core::decode_public_key(core::hex_decode(build::kIndexPublicKeyHex).value()).value();
        init.events = sink;
        state = std::make_shared<AppState>(std::move(init));
        write_file(exe, "the running build");
        // An unusual mode, so the install test can tell a mode carried over from the old file from
        // a default one.
        ASSERT_EQ(::chmod(exe.c_str(), 0754), 0);
    }

    // Publishes `entries` as the archive of `key` in a signed document.
    std::string publish(const std::vector<orvalis::testing::ZipEntry>& entries, std::string_view version = "0.3.2",
                        std::string_view key = "linux-x64", std::string_view binary = "", std::string_view extra = "") {
        // The archive is written first and read back, because the document has to state the hash
        // and size of the bytes the server will send. An empty binary leaves binarySha256 out
        // altogether. extra goes in after the platforms object, so it has to begin with a comma.
        // The archive's bytes are returned for comparing sizes.
        const fs::path zip = root / "dl/launcher/app.zip";
        orvalis::testing::write_zip(zip, entries);
        const std::string bytes = read_file_text(zip);
        const std::string binary_member = binary.empty() ? "" : fmt::format(R"(,"binarySha256":"{}")", binary);
        write_file(root / "dl/launcher/latest.json",
                   dev_signed(fmt::format(R"({{"version":"{}","minVersion":"0.1.0","notes":"n","platforms":{{"{}":)"
                                          R"({{"url":"launcher/app.zip","sha256":"{}","size":{}{}}}}}{}}})",
                                          version, key, core::sha256_hex(bytes), bytes.size(), binary_member, extra)));
        return bytes;
    }
    // Signs text as it stands, for documents that publish() cannot express. No archive is written
    // here.
    void publish_document(std::string_view text) { write_file(root / "dl/launcher/latest.json", dev_signed(text)); }

    // The run's answer, its failure as the text the player reads.
    std::expected<std::string, std::string> apply(const core::PlatformId& platform = core::linux_x64()) {
        // Uses the current value of exe and flattens the error to its text; tests that need the
        // kind of error call apply_launcher_update_body themselves.
        auto applied = apply_launcher_update_body(*state, platform, exe);
        if (!applied) return std::unexpected(core::error_text(applied.error()));
        return std::move(*applied);
    }
    // symlink_status does not follow links, so a dangling link still counts as present.
    bool exists(std::string_view rel) const { return fs::exists(fs::symlink_status(exe_dir / rel)); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(exe_dir.path())) out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before they are compared
        // with a list.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Comparing the whole listing also proves that no lock, partial download, unpack folder or
    // backup was left beside the executable.
    void expect_untouched() const {
        EXPECT_EQ(read_file_text(exe), "the running build");
        EXPECT_EQ(names(), std::vector<std::string>{"launcher"});
    }
};

TEST_F(Apply, InstallsTheReleaseAndReportsItsStages) {
    // The second entry is there to show that the archive's other files do not end up beside the
    // executable; the listing below has two names.
    const std::string zip = publish({{"launcher", next_build}, {"notes/readme.txt", "r"}});
    auto r = apply();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "обновление 0.3.2 применено, перезапустите лаунчер");
    EXPECT_EQ(read_file_text(exe), next_build);
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The mask keeps the permission bits and the set-id and sticky bits. The new file must have
    // the mode of the one it replaced, whatever the archive says.
    EXPECT_EQ(st.st_mode & 07777, 0754u);
    EXPECT_EQ(read_file_text(exe_dir / "launcher.old"), "the running build");
    EXPECT_EQ(names(), (std::vector<std::string>{"launcher", "launcher.old"}));

    const auto events = sink->events();
    ASSERT_GE(events.size(), 2u);
    // The last event is "installing" even on success. The outcome is told by the return value and
    // by apply_progress(), not by a further event.
    EXPECT_EQ(events.back(), R"(launcher://update {"stage":"installing"})");
    std::uint64_t last = 0;
    // Stops before the last event, which is the installing one. What comes before it must all be
    // download reports.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        unsigned long long done = 0, total = 0;
        // The result 2 means that both numbers were read.
        ASSERT_EQ(std::sscanf(events[i].c_str(),
                              R"(launcher://update {"bytesDone":%llu,"bytesTotal":%llu,"stage":"downloading"})", &done,
                              &total),
                  2)
            << events[i];
        EXPECT_EQ(total, zip.size());
        // Progress may repeat a value but must not go back.
        EXPECT_GE(done, last);
        last = done;
    }
    EXPECT_EQ(server->count("/dl/launcher/app.zip"), 1u);
}

TEST_F(Apply, ARebuildOfTheSameVersionIsInstalledWhenItsHashDiffers) {
    // 0.3.1 is the running version, so the number alone would be refused. The document's
    // binarySha256 differs from the hash of the running file, and that makes it an update.
    publish({{"launcher", next_build}}, "0.3.1", "linux-x64", core::sha256_hex(next_build));
    auto r = apply();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file_text(exe), next_build);
}

TEST_F(Apply, ReplaysAreRefusedBeforeAnyDownload) {
    struct Case {
        std::string name;
        std::string version, min_version, binary;
        std::string error;
    };
    // A minVersion of 0.4.0 lies above the running 0.3.1, yet a 0.3.0 release is still refused, so
    // being required does not permit a downgrade. At an equal version the binary hash decides:
    // without one, or with the hash of the running file, there is nothing to install.
    const std::vector<Case> cases{
        {"older", "0.3.0", "0.1.0", "", "обновление 0.3.0 не новее установленной версии 0.3.1"},
        {"required_but_older", "0.3.0", "0.4.0", "", "обновление 0.3.0 не новее установленной версии 0.3.1"},
        {"same_without_binary_hash", "0.3.1", "0.1.0", "", "обновление 0.3.1 не новее установленной версии 0.3.1"},
        {"same_with_the_running_hash", "0.3.1", "0.1.0", core::sha256_hex("the running build"),
         "обновление 0.3.1 не новее установленной версии 0.3.1"},
    };
    // The archive is real and the documents describe it correctly, so a download would succeed if
    // it were started. That makes the zero count below meaningful.
    orvalis::testing::write_zip(root / "dl/launcher/app.zip", {{"launcher", next_build}});
    const std::string zip = read_file_text(root / "dl/launcher/app.zip");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string binary = c.binary.empty() ? "" : fmt::format(R"(,"binarySha256":"{}")", c.binary);
        publish_document(fmt::format(
            R"({{"version":"{}","minVersion":"{}","platforms":{{"linux-x64":{{"url":"launcher/app.zip","sha256":"{}","size":{}{}}}}}}})",
            c.version, c.min_version, core::sha256_hex(zip), zip.size(), binary));
        auto r = apply();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        expect_untouched();
    }
    // Checked once after the loop, so it covers the four cases together.
    EXPECT_EQ(server->count("/dl/launcher/app.zip"), 0u);
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(Apply, BadEntriesOfTheDocumentAreRefusedBeforeAnyDownload) {
    orvalis::testing::write_zip(root / "dl/launcher/app.zip", {{"launcher", next_build}});
    const std::string zip = read_file_text(root / "dl/launcher/app.zip");
    const std::string sha = core::sha256_hex(zip);
    struct Case {
        std::string name;
        std::string document;
        std::string error;
    };
    // platforms is pasted in as raw JSON, and version goes in unescaped, so backslashes in it are
    // read as JSON escapes.
    const auto doc = [&](std::string_view version, std::string_view platforms) {
        return fmt::format(R"({{"version":"{}","minVersion":"0.1.0","platforms":{}}})", version, platforms);
    };
    // The platform entries use the array form: url, sha256, size and an optional binarySha256. The
    // version becomes part of the file name app-<version>, so it is checked as a path: slashes
    // with dots, a backslash and a control character are refused. The C++ text 9.9.9\\n reaches
    // the JSON reader as an escape and becomes a line feed. The longest case gives 4 + 2 + 236 =
    // 242 bytes, one too many.
    const std::vector<Case> cases{
        {"no_platform_entry", doc("0.3.2", fmt::format(R"({{"windows-x64":["launcher/app.zip","{}",1]}})", sha)),
         "для платформы linux-x64 нет сборки"},
        {"empty_sha256", doc("0.3.2", R"({"linux-x64":["launcher/app.zip","",1]})"),
         "latest.json не по схеме: sha256 сборки linux-x64 — не 64 hex-символа"},
        {"short_sha256", doc("0.3.2", fmt::format(R"({{"linux-x64":["launcher/app.zip","{}",1]}})", sha.substr(1))),
         "latest.json не по схеме: sha256 сборки linux-x64 — не 64 hex-символа"},
        {"binary_hash_not_hex", doc("0.3.2", fmt::format(R"({{"linux-x64":["launcher/app.zip","{}",1,"xyz"]}})", sha)),
         "latest.json не по схеме: binarySha256 сборки linux-x64 — не 64 hex-символа"},
        {"version_climbs_out", doc("9.9.9/../../x", fmt::format(R"({{"linux-x64":["launcher/app.zip","{}",1]}})", sha)),
         "latest.json не по схеме: небезопасный путь: app-9.9.9/../../x"},
        {"version_with_backslash",
         doc("9.9.9\\\\x", fmt::format(R"({{"linux-x64":["launcher/app.zip","{}",1]}})", sha)),
         "latest.json не по схеме: небезопасный путь: app-9.9.9\\x"},
        {"version_with_a_control", doc("9.9.9\\n", fmt::format(R"({{"linux-x64":["launcher/app.zip","{}",1]}})", sha)),
         "latest.json не по схеме: небезопасный путь: app-9.9.9\n"},
        {"version_too_long",
         doc("9." + std::string(236, '1'), fmt::format(R"({{"linux-x64":["launcher/app.zip","{}",1]}})", sha)),
         "latest.json не по схеме: небезопасный путь: app-9." + std::string(236, '1')},
        {"unsigned", "", "подпись latest.json не прошла"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty document marks the unsigned case: the file is written without dev_signed, so
        // the signature is what fails.
        if (c.document.empty()) write_file(root / "dl/launcher/latest.json", doc("0.3.2", "{}"));
        else publish_document(c.document);
        auto r = apply();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        expect_untouched();
    }
    // One name byte fewer is still a name.
    publish_document(doc("9." + std::string(235, '1'),
                         fmt::format(R"({{"linux-x64":["launcher/app.zip","{}",{}]}})", sha, zip.size())));
    // 4 + 2 + 235 = 241 bytes is accepted, and this run makes the one download counted below.
    EXPECT_TRUE(apply());
    EXPECT_EQ(server->count("/dl/launcher/app.zip"), 1u);
    EXPECT_TRUE(exists("launcher.old"));
}

TEST_F(Apply, BrokenDownloadsAndArchivesLeaveTheExecutableAlone) {
    publish({{"launcher", next_build}});
    orvalis::testing::write_scenario(root.path(),
                                     R"({"signed":[],"faults":{"/dl/launcher/app.zip":{"wrongBytes":true}}})");
    auto r = apply();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().find(": хеш скачанного не совпал (ожидался ") != std::string::npos) << r.error();
    // A wrong hash is tried again: three requests are made before the apply gives up.
    EXPECT_EQ(server->count("/dl/launcher/app.zip"), 3u);
    // The partial file of the failed download is gone as well.
    expect_untouched();

    // Takes the fault away so that the next runs get past the download.
    orvalis::testing::write_scenario(root.path(), R"({"signed":[]})");
    // Sixty-four letters a are well-formed hex, so the document passes its check and the archive's
    // own hash matches. The mismatch shows up only on the unpacked binary.
    publish({{"launcher", next_build}}, "0.3.2", "linux-x64", std::string(64, 'a'));
    r = apply();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "архив обновления повреждён: хеш launcher не совпал (ожидался " + std::string(64, 'a') + ")");
    EXPECT_EQ(read_file_text(exe), "the running build");
    // The backup is missing because the check comes before the running file is moved aside.
    EXPECT_FALSE(exists("launcher.old"));
    EXPECT_FALSE(exists(".update.lock"));

    // For linux-x64 the entry has to be called launcher; a lone file with another name is not
    // taken in its place.
    publish({{"other-name", next_build}});
    r = apply();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "архив обновления повреждён: в архиве обновления нет launcher");
    // The failure is kept in apply_progress() with its text, while the last event sent is still
    // "installing".
    EXPECT_EQ(json::write_compact(apply_progress()),
              R"({"stage":"failed","text":"архив обновления повреждён: в архиве обновления нет launcher"})");
    EXPECT_EQ(sink->events().back(), R"(launcher://update {"stage":"installing"})");
    EXPECT_FALSE(exists("launcher.old"));
    EXPECT_FALSE(exists(".update.lock"));
}

TEST_F(Apply, AnEscapingEntryWritesNothingOutsideAndStartUpRemovesItsFolder) {
    // The good entry comes first, so it is already unpacked when the second one is refused. That
    // is why the folder checked below exists.
    publish({{"launcher", next_build}, {"../evil.txt", "evil"}});
    auto r = apply();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "архив обновления повреждён: небезопасный путь: ../evil.txt");
    EXPECT_FALSE(exists("evil.txt"));
    // From the unpack folder ../evil.txt would land beside the executable. The folder above that
    // is checked too.
    EXPECT_FALSE(fs::exists(exe_dir.path().parent_path() / "evil.txt"));
    EXPECT_EQ(read_file_text(exe), "the running build");
    EXPECT_TRUE(exists("app-0.3.2.zip.part"));
    EXPECT_TRUE(exists("app-0.3.2/launcher"));
    // The lock is released on failure even though the archive and the folder stay behind.
    EXPECT_FALSE(exists(".update.lock"));

    orvalis::testing::TempDir outside;
    // These share the app- prefix but were not made by an apply. app-9.9.9 even has the form of an
    // unpack folder, so the cleanup cannot go by name alone.
    write_file(exe_dir / "app-data/own.txt", "o");
    write_file(exe_dir / "app-9.9.9/own.txt", "o");
    write_file(outside / "kept.txt", "k");
    // A link to a folder elsewhere: the cleanup must neither remove it nor delete through it.
    fs::create_directory_symlink(outside.path(), exe_dir / "app-link");
    write_file(exe_dir / "app-notes.txt", "n");
    core::remove_update_leftovers(exe);
    // The folder app-0.3.2 is the one thing that disappears; the partial archive stays.
    EXPECT_EQ(names(), (std::vector<std::string>{"app-0.3.2.zip.part", "app-9.9.9", "app-data", "app-link",
                                                 "app-notes.txt", "launcher"}));
    EXPECT_EQ(read_file_text(outside / "kept.txt"), "k");
}

TEST_F(Apply, AnUnpackPathTakenByAFileOrAnUnmarkedFolderIsNeverRemoved) {
    publish({{"launcher", next_build}});
    // The path where version 0.3.2 would be unpacked is already taken, by a plain file.
    write_file(exe_dir / "app-0.3.2", "a file of the user's");
    auto r = apply();
    ASSERT_FALSE(r);
    // Error 17 is EEXIST on Linux: the folder is created without clearing the path first.
    EXPECT_EQ(r.error(), "io: File exists (os error 17)");
    // The unpack's file failure travels as a file failure, not as its sentence.
    auto again = apply_launcher_update_body(*state, core::linux_x64(), exe);
    ASSERT_FALSE(again);
    // apply() would have reduced this to text, so the body is called directly and the kind of the
    // error can be looked at.
    EXPECT_TRUE(std::holds_alternative<core::OsError>(again.error().kind));
    EXPECT_EQ(read_file_text(exe_dir / "app-0.3.2"), "a file of the user's");
    EXPECT_EQ(read_file_text(exe), "the running build");
    EXPECT_FALSE(exists(".update.lock"));
}

TEST_F(Apply, TheWindowsDescriptorTakesItsOwnEntryAndTheOnlyExe) {
    // SetUp made the file without an extension, so it is renamed to fit the Windows descriptor.
    exe = exe_dir / "launcher.exe";
    fs::rename(exe_dir / "launcher", exe);
    // Neither the name nor the case of the extension matches launcher.exe. The entry is accepted
    // because it is the only .exe in the archive.
    publish({{"Launcher-2.EXE", next_build}}, "0.3.2", "windows-x64");
    // The same document has no linux-x64 entry, so this run is refused and leaves the file for the
    // next one.
    auto on_linux = apply(core::linux_x64());
    ASSERT_FALSE(on_linux);
    EXPECT_EQ(on_linux.error(), "для платформы linux-x64 нет сборки");
    auto r = apply(core::windows_x64());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file_text(exe), next_build);
    // The backup keeps .exe as its extension, with .old put before it.
    EXPECT_EQ(read_file_text(exe_dir / "launcher.old.exe"), "the running build");
}

TEST_F(Apply, ASecondApplyDuringADownloadIsRefusedAtOnce) {
    publish({{"launcher", next_build}});
    // The delay of 1500 ms holds the first apply in its download long enough for the second to be
    // tried.
    orvalis::testing::write_scenario(root.path(),
                                     R"({"signed":[],"faults":{"/dl/launcher/app.zip":{"delayMs":1500}}})");
    // The explicit policy is needed: a deferred task would not start before get(), and the loop
    // below would wait in vain. If an assertion returns early, the future's destructor still waits
    // for the thread, so the captured fixture stays alive.
    auto first = std::async(std::launch::async, [&] { return apply(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The request count is the signal that the first run has reached its download. The deadline
    // keeps a broken run from hanging.
    while (server->count("/dl/launcher/app.zip") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->count("/dl/launcher/app.zip"), 1u);
    // An updater page loaded again now learns that the apply runs, and the
    // refused second one does not change that.
    EXPECT_EQ(apply_progress().string_at("stage"), "downloading");
    auto second = apply();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "обновление уже применяется");
    EXPECT_EQ(apply_progress().string_at("stage"), "downloading");
    auto r = first.get();
    ASSERT_TRUE(r) << r.error();
    // Once the first run ends, the state moves from "downloading" to "done" with the sentence the
    // caller got.
    EXPECT_EQ(json::write_compact(apply_progress()),
              R"({"stage":"done","text":"обновление 0.3.2 применено, перезапустите лаунчер"})");
    // Still one request: the refused call did not download anything.
    EXPECT_EQ(server->count("/dl/launcher/app.zip"), 1u);
    EXPECT_EQ(read_file_text(exe), next_build);
    EXPECT_FALSE(exists(".update.lock"));
}

TEST_F(Apply, FetchFailuresAreTheCheckTexts) {
    // Nothing has been published yet, so the server answers 404.
    auto r = apply();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("latest.json: {}/launcher/latest.json → HTTP 404 Not Found", server->dl_base()));
    // The path of the executable can itself be a failure. With no document to fetch, the test asks
    // only that the call fails.
    auto no_exe =
        apply_launcher_update_body(*state, core::linux_x64(), core::failure("No such file or directory (os error 2)"));
    ASSERT_FALSE(no_exe);
    publish({{"launcher", next_build}});
    // With a good release in place, the failed path is what remains, and its text is passed on
    // unchanged.
    no_exe =
        apply_launcher_update_body(*state, core::linux_x64(), core::failure("No such file or directory (os error 2)"));
    ASSERT_FALSE(no_exe);
    EXPECT_EQ(core::error_text(no_exe.error()), "No such file or directory (os error 2)");
    expect_untouched();
}

}  // namespace
}  // namespace orvalis::app
