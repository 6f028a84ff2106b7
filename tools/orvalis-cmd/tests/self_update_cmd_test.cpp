// The self-update end to end: a temporary copy of orvalis-cmd applies a
// release from a loopback community server whose archive holds the bytes of
// orvalis-cmd-next under the running file's name, and the next start of the
// copy runs the new build and tidies up.

#include "cmd_process.hpp"
#include "crypto/hash.hpp"
#include "testing/archive_writer.hpp"
#include "testing/community_server.hpp"
#include "testing/sanitized.hpp"
#include "testing/signing.hpp"
#include "testing/temp_dir.hpp"
#include "testing/zip.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::read_file_text;
using orvalis::testing::write_file;

// The runners without debug sections: the same programs at a fraction of the
// bytes to zip, download, unpack and hash in every apply.
const fs::path kStrippedCmd = ORVALIS_BINARY_DIR "/test-bin/orvalis-cmd";
const fs::path kNext = ORVALIS_BINARY_DIR "/test-bin/orvalis-cmd-next";
// Preloaded to kill a run at the n-th call of one file operation.
const fs::path kKillAt = ORVALIS_KILL_AT_LIB;
constexpr int kKilled = 128 + SIGKILL;

std::string sign(std::string_view text) {
    static const auto key =
        orvalis::testing::SigningKey::from_pem_file(ORVALIS_BINARY_DIR "/dev-keys/index-signing.pem").value();
    auto out = orvalis::testing::sign_document(text, key);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out.value_or("");
}

class SelfUpdate : public ::testing::Test {
protected:
    orvalis::testing::TempDir root, data, home, place, logs;
    fs::path bin = place / "bin";
    fs::path exe = bin / "orvalis-cmd";
    std::unique_ptr<orvalis::testing::CommunityServer> server;
    std::string old_bytes, next_bytes, zip_bytes;

    void SetUp() override {
        orvalis::testing::write_scenario(root.path(), R"({"signed":[]})");
        server = std::make_unique<orvalis::testing::CommunityServer>(root.path());
        ASSERT_TRUE(server->running()) << server->error();
        fs::create_directories(bin);
        fs::copy_file(kStrippedCmd, exe);
        ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
        old_bytes = read_file_text(exe);
        next_bytes = read_file_text(kNext);
        ASSERT_FALSE(next_bytes.empty());
        ASSERT_NE(old_bytes, next_bytes);
        zip_with({{"orvalis-cmd", next_bytes}});
    }
    void TearDown() override { server->stop(); }

    void zip_with(const std::vector<orvalis::testing::ZipEntry>& entries) {
        orvalis::testing::write_zip(root / "dl/launcher/app.zip", entries);
        zip_bytes = read_file_text(root / "dl/launcher/app.zip");
    }
    // A signed release 0.3.2 of the current zip, or with the members given.
    void publish(std::string_view version = "0.3.2", std::string sha256 = "", std::string binary = "") {
        if (sha256.empty()) sha256 = core::sha256_hex(zip_bytes);
        if (binary.empty()) binary = core::sha256_hex(next_bytes);
        write_file(root / "dl/launcher/latest.json",
                   sign(fmt::format(R"({{"version":"{}","minVersion":"0.1.0","platforms":{{"linux-x64":)"
                                    R"({{"url":"launcher/app.zip","sha256":"{}","size":{},"binarySha256":"{}"}}}}}})",
                                    version, sha256, zip_bytes.size(), binary)));
    }
    std::map<std::string, std::string> env() const {
        return {{"TARVEX_DATA_DIR", data.path().string()},
                {"TARVEX_BASE_URL", server->base_url()},
                {"HOME", home.path().string()},
                {"LANG", "C"}};
    }
    CmdResult run(std::vector<std::string> args) { return run_cmd(exe, args, env()); }
    // The run killed as it makes its n-th call of `call` (when it makes that many).
    CmdResult run_killed_at(std::vector<std::string> args, std::string_view call, int n) {
        auto e = env();
        e["LD_PRELOAD"] = kKillAt.string();
        e["ORVALIS_KILL_AT"] = fmt::format("{}:{}", call, n);
        // A sanitizer runtime would otherwise refuse to come after the preloaded helper.
        e["ASAN_OPTIONS"] = "verify_asan_link_order=0";
        return run_cmd(exe, args, e);
    }
    // The folder next to the executable as a fresh install has it.
    void fresh_install() {
        fs::remove_all(bin);
        fs::create_directories(bin);
        fs::copy_file(kStrippedCmd, exe);
        ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    }
    // A marked unpack folder as an earlier run leaves it, with a link inside
    // that leads out of it.
    void plant_unpack_folder(const std::string& name, const fs::path& outside) {
        write_file(bin / name / ".orvalis-unpack", "");
        write_file(bin / name / "orvalis-cmd", "an earlier unpack");
        write_file(bin / name / "lib/a.so", "a");
        write_file(bin / name / "lib/deep/b.txt", "b");
        write_file(bin / name / "notes.txt", "n");
        fs::create_directory_symlink(outside, bin / name / "lib/outside");
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(bin)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    void expect_untouched() const {
        EXPECT_TRUE(read_file_text(exe) == old_bytes);
        EXPECT_EQ(names(), std::vector<std::string>{"orvalis-cmd"});
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(SelfUpdate, TheCopyInstallsTheNextBuildWhichThenRunsAndTidiesUp) {
    publish();
    const fs::path events = logs / "events.jsonl";
    auto r = run({"--events", events.string(), "apply_launcher_update"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "\"обновление 0.3.2 применено, перезапустите лаунчер\"\n");
    EXPECT_TRUE(read_file_text(exe) == next_bytes);
    EXPECT_TRUE(read_file_text(bin / "orvalis-cmd.old") == old_bytes);
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(names(), (std::vector<std::string>{"orvalis-cmd", "orvalis-cmd.old"}));

    const auto lines = lines_of(read_file_text(events));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), R"({"event":"launcher://update","payload":{"stage":"installing"}})");
    unsigned long long last = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        unsigned long long done = 0, total = 0;
        ASSERT_EQ(
            std::sscanf(
                lines[i].c_str(),
                R"({"event":"launcher://update","payload":{"bytesDone":%llu,"bytesTotal":%llu,"stage":"downloading"}})",
                &done, &total),
            2)
            << lines[i];
        EXPECT_EQ(total, zip_bytes.size());
        EXPECT_GE(done, last);
        last = done;
    }

    auto check = run({"check_launcher_update"});
    ASSERT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, R"({"current":"0.3.2","decision":{"kind":"upToDate"},"latest":"0.3.2"})"
                         "\n");
    EXPECT_EQ(names(), std::vector<std::string>{"orvalis-cmd"});
}

TEST_F(SelfUpdate, ReplaysAndBadReleasesChangeNothing) {
    struct Case {
        std::string name;
        std::string version, sha256, binary;
        std::string scenario;  // faults of the zip
        std::string error;     // whole text, or a part of it when `part`
        bool part;
        bool zip_requested;
    };
    std::string wrong_binary = core::sha256_hex(next_bytes);
    wrong_binary[0] = wrong_binary[0] == 'a' ? 'b' : 'a';
    const std::vector<Case> cases{
        {"older", "0.3.0", "", "", "", "обновление 0.3.0 не новее установленной версии 0.3.1", false, false},
        {"same_with_the_running_hash", "0.3.1", "", core::sha256_hex(old_bytes), "",
         "обновление 0.3.1 не новее установленной версии 0.3.1", false, false},
        {"wrong_zip_bytes", "0.3.2", "", "", R"("/dl/launcher/app.zip":{"wrongBytes":true})",
         ": хеш скачанного не совпал (ожидался ", true, true},
        {"binary_hash_mismatch", "0.3.2", "", wrong_binary, "",
         "архив обновления повреждён: хеш orvalis-cmd не совпал (ожидался " + wrong_binary + ")", false, true},
        {"version_climbs_out", "9.9.9/../../x", "", "", "",
         "latest.json не по схеме: небезопасный путь: app-9.9.9/../../x", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvalis::testing::write_scenario(root.path(), fmt::format(R"({{"signed":[],"faults":{{{}}}}})", c.scenario));
        server->clear_log();
        publish(c.version, c.sha256, c.binary);
        auto r = run({"apply_launcher_update"});
        EXPECT_EQ(r.exit_code, 1);
        if (c.part) EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        else EXPECT_EQ(r.err, c.error + "\n");
        EXPECT_EQ(server->count("/dl/launcher/app.zip") > 0, c.zip_requested);
        // A refused install may leave its marked unpack folder for the next start, nothing else.
        EXPECT_TRUE(read_file_text(exe) == old_bytes);
        EXPECT_FALSE(fs::exists(bin / "orvalis-cmd.old"));
        EXPECT_FALSE(fs::exists(bin / ".update.lock"));
        EXPECT_FALSE(fs::exists(bin / "app-0.3.2.zip.part"));
    }
    run({"check_launcher_update"});
    // The minimum above the running build with an older release, and an empty digest.
    write_file(root / "dl/launcher/latest.json",
               sign(R"({"version":"0.3.0","minVersion":"0.4.0","platforms":{"linux-x64":["launcher/app.zip","",1]}})"));
    auto r = run({"apply_launcher_update"});
    EXPECT_EQ(r.err, "обновление 0.3.0 не новее установленной версии 0.3.1\n");
    write_file(root / "dl/launcher/latest.json",
               sign(R"({"version":"0.3.2","minVersion":"0.1.0","platforms":{"linux-x64":["launcher/app.zip","",1]}})"));
    r = run({"apply_launcher_update"});
    EXPECT_EQ(r.err, "latest.json не по схеме: sha256 сборки linux-x64 — не 64 hex-символа\n");
    expect_untouched();
}

TEST_F(SelfUpdate, AnEscapingEntryLeavesAMarkedFolderThatTheNextStartRemoves) {
    zip_with({{"orvalis-cmd", next_bytes}, {"../evil.txt", "evil"}});
    publish();
    auto r = run({"apply_launcher_update"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "архив обновления повреждён: небезопасный путь: ../evil.txt\n");
    EXPECT_FALSE(fs::exists(place / "evil.txt"));
    EXPECT_TRUE(read_file_text(exe) == old_bytes);
    EXPECT_TRUE(fs::is_directory(bin / "app-0.3.2"));

    orvalis::testing::TempDir outside;
    write_file(outside / "kept.txt", "k");
    fs::create_directory_symlink(outside.path(), bin / "app-link");
    write_file(bin / "app-data/own.txt", "o");
    write_file(bin / "app-9.9.9/own.txt", "o");
    write_file(bin / "app-notes.txt", "n");
    auto next_start = run({"check_launcher_update"});
    EXPECT_EQ(next_start.exit_code, 0) << next_start.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"app-0.3.2.zip.part", "app-9.9.9", "app-data", "app-link",
                                                 "app-notes.txt", "orvalis-cmd"}));
    EXPECT_EQ(read_file_text(outside / "kept.txt"), "k");
}

TEST_F(SelfUpdate, ASecondApplyDuringASlowDownloadIsRefusedAtOnce) {
    publish();
    orvalis::testing::write_scenario(root.path(),
                                     R"({"signed":[],"faults":{"/dl/launcher/app.zip":{"delayMs":2000}}})");
    CmdProcess first(exe, {"apply_launcher_update"}, env());
    ASSERT_TRUE(first.started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server->count("/dl/launcher/app.zip") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(server->count("/dl/launcher/app.zip"), 1u);
    auto second = run({"apply_launcher_update"});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err, "обновление уже применяется\n");
    auto done = first.wait();
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_EQ(server->count("/dl/launcher/app.zip"), 1u);
    EXPECT_TRUE(read_file_text(exe) == next_bytes);
}

bool any_download_temp(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [](const std::string& n) {
        return n.ends_with(".zip.part.part") || n.starts_with(".orvalis-tmp-");
    });
}

struct KillAtRow {
    std::string name;
    std::string call;
    bool at_start;  // the killed run is a start-up clean-up, else an apply
};

// gtest names a row by this rather than by its bytes.
void PrintTo(const KillAtRow& row, std::ostream* out) { *out << row.name; }

// A test per row, so that the rows, each a long one under a sanitizer, can run
// side by side.
class SelfUpdateKillAt : public SelfUpdate, public ::testing::WithParamInterface<KillAtRow> {};

// A run killed at each call of one file operation in turn, from the first
// until the run makes no more: whatever the kill left, the next start and an
// apply of the same release install it, and the start after that leaves only
// the new build and what was never the updater's.
TEST_P(SelfUpdateKillAt, AKillAtAnyFileOperationNeverBlocksTheRelease) {
    const KillAtRow& row = GetParam();
    orvalis::testing::TempDir outside;
    write_file(outside / "kept.txt", "k");
    publish();
    int kills = 0;
    for (int n = 1; n < 200; ++n) {
        SCOPED_TRACE(fmt::format("{}: call {}", row.name, n));
        fresh_install();
        std::vector<std::string> kept{"orvalis-cmd"};
        plant_unpack_folder("app-0.3.2", outside.path());
        if (row.at_start) {
            write_file(bin / "orvalis-cmd.old", "old copy");
            write_file(bin / ".update.lock", (bin / "app-0.3.2").string());
            plant_unpack_folder("app-0.2.9", outside.path());
            write_file(bin / "app-0.3.2.zip.part.part", "a download cut short");
            write_file(bin / "app-0.3.0.zip.part", "an archive whose unpack failed");
            write_file(bin / "app-user/own.txt", "o");
            fs::create_directory_symlink(outside.path(), bin / "app-link");
            kept = {"app-0.3.0.zip.part", "app-link", "app-user", "orvalis-cmd"};
        }
        const auto killed =
            run_killed_at({row.at_start ? "check_launcher_update" : "apply_launcher_update"}, row.call, n);
        const bool was_killed = killed.exit_code == kKilled;
        if (!was_killed) {
            EXPECT_EQ(killed.exit_code, 0) << killed.err;
        }
        kills += was_killed ? 1 : 0;

        auto start = run({"check_launcher_update"});
        EXPECT_EQ(start.exit_code, 0) << start.err;
        EXPECT_FALSE(any_download_temp(names()));
        if (read_file_text(exe) != next_bytes) {
            auto applied = run({"apply_launcher_update"});
            ASSERT_EQ(applied.exit_code, 0) << applied.err;
        }
        EXPECT_TRUE(read_file_text(exe) == next_bytes);
        auto tidy = run({"check_launcher_update"});
        EXPECT_EQ(tidy.exit_code, 0) << tidy.err;
        // Besides what was kept, only an empty folder may stay, from a removal
        // cut short between its marker and itself; the next apply takes it over.
        std::vector<std::string> left;
        for (const auto& name : names()) {
            if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
            if (name.starts_with("app-") && fs::is_directory(fs::symlink_status(bin / name)) &&
                fs::is_empty(bin / name))
                continue;
            left.push_back(name);
        }
        EXPECT_EQ(left, std::vector<std::string>{});
        for (const auto& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(bin / name))) << name;
        EXPECT_EQ(read_file_text(outside / "kept.txt"), "k");
        if (!was_killed || ::testing::Test::HasFatalFailure()) break;
    }
    EXPECT_GT(kills, 0) << row.name << " made no " << row.call << " call";
}

INSTANTIATE_TEST_SUITE_P(, SelfUpdateKillAt,
                         // The download, the swap and the clean-ups work on the
                         // executable's folder as a root: their removals, renames
                         // and the hard link are all *at calls.
                         ::testing::Values(KillAtRow{"unlinkat_during_the_apply", "unlinkat", false},
                                           KillAtRow{"renameat_during_the_apply", "renameat", false},
                                           KillAtRow{"linkat_during_the_apply", "linkat", false},
                                           KillAtRow{"unlinkat_during_the_start_up", "unlinkat", true}),
                         [](const ::testing::TestParamInfo<KillAtRow>& row) { return row.param.name; });

TEST_F(SelfUpdate, ADownloadKilledHalfWayLeavesNoTemporaryFileAfterTheNextStart) {
    zip_with({{"orvalis-cmd", next_bytes}});
    publish();
    orvalis::testing::write_scenario(
        root.path(), R"({"signed":[],"faults":{"/dl/launcher/app.zip":{"trickle":{"bytes":65536,"intervalMs":50}}}})");
    // A named temporary file of the download: the launcher's one temporary prefix.
    const auto download_temp = [&]() -> fs::path {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(bin, ec))
            if (e.path().filename().string().starts_with(".orvalis-tmp-") && fs::file_size(e.path(), ec) > 0)
                return e.path();
        return {};
    };
    // Whether the process holds the download's file (an unnamed one in the
    // executable's folder, "#<inode> (deleted)" to the kernel) with some of
    // its bytes in.
    const auto downloading = [&](pid_t pid) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
            std::error_code link_ec, size_ec;
            const fs::path target = fs::read_symlink(e.path(), link_ec);
            if (link_ec || target.parent_path() != bin || !target.filename().string().ends_with(" (deleted)")) continue;
            if (fs::file_size(e.path(), size_ec) > 0 && !size_ec) return true;
        }
        return false;
    };
    {
        CmdProcess apply(exe, {"apply_launcher_update"}, env());
        ASSERT_TRUE(apply.started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!downloading(apply.pid()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(downloading(apply.pid())) << "killed half way";
        apply.signal(SIGKILL);
        EXPECT_EQ(apply.wait().exit_code, kKilled);
    }
    ASSERT_EQ(server->count("/dl/launcher/app.zip"), 1u);
    // The download's file had no name: the kill leaves nothing even before a start tidies.
    EXPECT_EQ(download_temp(), fs::path());
    orvalis::testing::write_scenario(root.path(), R"({"signed":[]})");
    auto start = run({"check_launcher_update"});
    EXPECT_EQ(start.exit_code, 0) << start.err;
    EXPECT_FALSE(any_download_temp(names()));
    auto applied = run({"apply_launcher_update"});
    ASSERT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_TRUE(read_file_text(exe) == next_bytes);
}

// The zip with the external attributes of entry `name` saying `mode` (a file
// kind and its permission bits), as an archiver on a Unix system records
// them; the zip writer itself refuses FIFOs and puts a "/" after folders.
std::string with_entry_mode(std::string zip, std::string_view name, unsigned mode) {
    for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(zip[at + i]); };
        const std::size_t name_size = byte(28) | (byte(29) << 8);
        if (zip.compare(at + 46, name_size, name) != 0) continue;
        zip[at + 5] = 3;  // made by: Unix
        const std::uint32_t attributes = mode << 16;
        for (int i = 0; i < 4; ++i) zip[at + 38 + i] = static_cast<char>((attributes >> (8 * i)) & 0xff);
        return zip;
    }
    ADD_FAILURE() << "no entry " << name;
    return zip;
}

// What a release without `binarySha256` says about the current zip.
void publish_without_binary_digest(const fs::path& root, const std::string& zip_bytes) {
    write_file(root / "dl/launcher/latest.json",
               sign(fmt::format(R"({{"version":"0.3.2","minVersion":"0.1.0","platforms":{{"linux-x64":)"
                                R"({{"url":"launcher/app.zip","sha256":"{}","size":{}}}}}}})",
                                core::sha256_hex(zip_bytes), zip_bytes.size())));
}

TEST_F(SelfUpdate, AnExecutableEntryThatIsNoFileWithBytesKeepsTheRunningBuild) {
    struct Row {
        std::string name;
        std::function<std::string()> archive;
        std::string error;
    };
    const auto zip_of = [](const std::vector<orvalis::testing::ArchiveItem>& items) {
        return orvalis::testing::build_archive(orvalis::testing::ArchiveFormat::Zip, items);
    };
    using orvalis::testing::ArchiveItem;
    const std::string missing = "архив обновления повреждён: в архиве обновления нет orvalis-cmd\n";
    const std::string empty = "архив обновления повреждён: orvalis-cmd в архиве обновления пуст\n";
    const std::vector<Row> rows{
        {"link", [&] { return zip_of({ArchiveItem::symlink("orvalis-cmd", "/bin/sh")}); }, missing},
        // The zip reader hands a FIFO entry over as an empty regular file.
        {"fifo", [&] { return with_entry_mode(zip_of({ArchiveItem::file("orvalis-cmd", "")}), "orvalis-cmd", 010755); },
         empty},
        {"device",
         [&] { return with_entry_mode(zip_of({ArchiveItem::file("orvalis-cmd", "")}), "orvalis-cmd", 020755); },
         missing},
        {"folder_without_a_slash",
         [&] { return with_entry_mode(zip_of({ArchiveItem::file("orvalis-cmd", "")}), "orvalis-cmd", 040755); },
         missing},
        {"empty", [&] { return zip_of({ArchiveItem::file("orvalis-cmd", "", 0755)}); }, empty},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fresh_install();
        const std::string zip = row.archive();
        write_file(root / "dl/launcher/app.zip", zip);
        publish_without_binary_digest(root.path(), zip);
        auto r = run({"apply_launcher_update"});
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_EQ(r.err, row.error);
        EXPECT_TRUE(read_file_text(exe) == old_bytes);
        EXPECT_FALSE(fs::exists(bin / "orvalis-cmd.old"));
        // The running build still starts, and its next start tidies up.
        auto next_start = run({"check_launcher_update"});
        EXPECT_EQ(next_start.exit_code, 0) << next_start.err;
        EXPECT_EQ(names(), std::vector<std::string>{"orvalis-cmd"});
    }
}

// A signed size no disk here can hold: the archive is not fetched at all,
// and the player is told what it needs and what is free.
TEST_F(SelfUpdate, AnArchiveLargerThanTheDiskIsNotFetched) {
    write_file(root / "dl/launcher/latest.json",
               sign(fmt::format(R"({{"version":"0.3.2","minVersion":"0.1.0","platforms":{{"linux-x64":)"
                                R"({{"url":"launcher/app.zip","sha256":"{}","size":1000000000000000,)"
                                R"("binarySha256":"{}"}}}}}})",
                                core::sha256_hex(zip_bytes), core::sha256_hex(next_bytes))));
    auto r = run({"apply_launcher_update"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("недостаточно места: нужно 1000000000000000, свободно ")) << r.err;
    EXPECT_EQ(server->count("/dl/launcher/app.zip"), 0u);
    expect_untouched();
}

TEST_F(SelfUpdate, AnArchiveThatRunsPastItsSizeStopsThere) {
    struct Row {
        std::string name;
        std::string extra;  // the fault's "extra" member
    };
    const std::vector<Row> rows{{"endless", R"({})"},
                                {"stated_longer", R"({"bytes":1048576,"declared":true})"},
                                {"one_byte_more", R"({"bytes":1})"}};
    publish();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        orvalis::testing::write_scenario(
            root.path(),
            fmt::format(R"({{"signed":[],"faults":{{"/dl/launcher/app.zip":{{"extra":{}}}}}}})", row.extra));
        const fs::path events = logs / (row.name + ".jsonl");
        // A file-size limit keeps a download that never stops from filling the disk.
        auto r =
            run_cmd("/usr/bin/prlimit",
                    {"--fsize=268435456", exe.string(), "--events", events.string(), "apply_launcher_update"}, env());
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_EQ(r.err, fmt::format("сеть: {}/dl/launcher/app.zip: response body larger than {} bytes\n",
                                     server->base_url(), zip_bytes.size()));
        EXPECT_TRUE(read_file_text(exe) == old_bytes);
        for (const auto& line : lines_of(read_file_text(events))) {
            unsigned long long done = 0, total = 0;
            if (std::sscanf(line.c_str(),
                            R"({"event":"launcher://update","payload":{"bytesDone":%llu,"bytesTotal":%llu,)", &done,
                            &total) == 2)
                EXPECT_LE(done, total) << line;
        }
        EXPECT_EQ(names(), std::vector<std::string>{"orvalis-cmd"});
    }
}

TEST_F(SelfUpdate, AReleaseDocumentPastItsBoundIsRefusedWithoutFillingMemory) {
    publish();
    for (const std::string extra : {R"({})", R"({"bytes":4194304,"declared":true})"}) {
        SCOPED_TRACE(extra);
        orvalis::testing::write_scenario(
            root.path(),
            fmt::format(R"({{"signed":[],"faults":{{"/dl/launcher/latest.json":{{"extra":{}}}}}}})", extra));
        // Within 2 GiB of address space: a reader that kept the body would run out of it.
        std::vector<std::string> argv{exe.string(), "check_launcher_update"};
        if (!orvalis::testing::kSanitized) argv.insert(argv.begin(), "--as=2147483648");
        auto r = run_cmd("/usr/bin/prlimit", argv, env());
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_EQ(r.err,
                  fmt::format("latest.json: {}/dl/launcher/latest.json: response body larger than 4194304 bytes\n",
                              server->base_url()));
    }
}

// A start-up clean-up stopped in the middle of its scan, with and without a
// lock file left by an install cut short: an apply started meanwhile is
// refused and changes nothing, and once the clean-up has ended, an apply
// installs the release.
TEST_F(SelfUpdate, TheStartUpCleanUpHoldsTheUpdateLockForItsWholeScan) {
    publish();
    for (const bool lock_left : {false, true}) {
        SCOPED_TRACE(lock_left ? "lock file left" : "no lock file");
        fresh_install();
        orvalis::testing::TempDir outside;
        plant_unpack_folder("app-0.2.9", outside.path());
        if (lock_left) write_file(bin / ".update.lock", (bin / "app-0.2.9").string());
        auto e = env();
        e["LD_PRELOAD"] = kKillAt.string();
        e["ORVALIS_STOP_AT"] = "unlinkat:1";
        e["ASAN_OPTIONS"] = "verify_asan_link_order=0";
        CmdProcess start(exe, {"check_launcher_update"}, e);
        ASSERT_TRUE(start.started());
        ASSERT_TRUE(start.wait_until_stopped());

        auto during = run({"apply_launcher_update"});
        EXPECT_EQ(during.exit_code, 1) << during.out;
        EXPECT_EQ(during.err, "обновление уже применяется\n");
        EXPECT_TRUE(read_file_text(exe) == old_bytes);

        start.signal(SIGCONT);
        auto ended = start.wait();
        EXPECT_EQ(ended.exit_code, 0) << ended.err;
        EXPECT_EQ(names(), std::vector<std::string>{"orvalis-cmd"});
        auto after = run({"apply_launcher_update"});
        EXPECT_EQ(after.exit_code, 0) << after.err;
        EXPECT_TRUE(read_file_text(exe) == next_bytes);
    }
}

}  // namespace
}  // namespace orvalis::test
