// Runs `orvalis-cmd webview2-setup SCRIPT` as a real process against a
// loopback community server that serves a signed launcher/latest.json and an
// installer script.

#include "build_config.hpp"
#include "cmd_process.hpp"
#include "crypto/hash.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

// The raw literal keeps `\n` as two characters, the JSON escape, so the prompt stays on one output
// line and lines_of does not cut it.
const std::string kPrompt1 =
    R"({"prompt":"information","text":"Для работы Orvalis нужен компонент Microsoft Edge WebView2, а на этом )"
    R"(компьютере его нет.\n\nУстановить сейчас? Компонент занимает около 150 МБ и ставится один раз.","answer":true})";

// Doubled braces are fmt's escape for single ones, and `answer` prints as a bare true or false, so
// the result is the exact JSON line. `mib` is rounded down: the fixture's default size of 5000000
// bytes is 4.77 MiB and is expected as 4.
std::string prompt2(std::string_view reason, int mib, bool answer) {
    return fmt::format(R"({{"prompt":"warning","text":"Не удалось установить WebView2 через Microsoft ({}).\n\n)"
                       R"(Скачать полный установщик с сервера Orvalis ({} МБ) и поставить его?","answer":{}}})",
                       reason, mib, answer);
}
// `reason` stands in the middle of the sentence, before the full stop, so callers pass it without
// one.
std::string prompt3(std::string_view reason, bool answer) {
    return fmt::format(R"({{"prompt":"error","text":"Установить WebView2 не удалось: {}.\n\nОткрыть страницу )"
                       R"(загрузки Microsoft в браузере? После установки запустите Orvalis ещё раз.","answer":{}}})",
                       reason, answer);
}
const std::string kDownloadDialog =
    R"({"dialog":"Скачиваем установщик WebView2","content":"Полный установщик Microsoft Edge WebView2 с сервера Orvalis."})";
const std::string kOfflineDialog =
    R"({"dialog":"Устанавливаем Microsoft Edge WebView2","content":"Установка компонента. Обычно это занимает одну-две минуты."})";
// Expected when the Microsoft bootstrapper runs; kOfflineDialog is its counterpart for the
// installer downloaded from the community server.
const std::string kBootDialog =
    R"({"dialog":"Устанавливаем Microsoft Edge WebView2","content":"Компонент скачивается с серверов Microsoft и )"
    R"(устанавливается. Обычно это занимает одну-три минуты."})";

// Text after the last newline is dropped: "a\nb" gives only "a". An output line that lacks its
// newline therefore shows up as missing in the comparisons.
std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
        lines.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Gives each test a server over `root`, a data folder for the command in `data`, and `tmp`, which
// is both its HOME and the place where the installer script leaves its traces.
class Webview2SetupCmd : public ::testing::Test {
protected:
    // The installer text has to be set before release(), which hashes it. The skip leaves `server`
    // empty, and GoogleTest then does not run the test body.
    void SetUp() override {
        if (std::string_view(orvalis::build::kDevPrivateKeyPath).empty()) GTEST_SKIP() << "no development key";
        // A shell script plays the installer: it records its arguments in `args` and exits with 1.
        // The existence of that file is how the tests tell whether it ran.
        installer = "#!/bin/sh\necho \"$@\" > '" + (tmp / "args").string() + "'\nexit 1\n";
        write_file(root / "dl/webview2/setup.exe", installer);
        release("linux-x64");
        orvalis::testing::CommunityServer::Options options;
        options.key = fs::path(orvalis::build::kDevPrivateKeyPath);
        server.emplace(root.path(), options);
        ASSERT_TRUE(server->running()) << server->error();
    }
    // The digest is taken from `installer` at the time of the call, so a test that changes the
    // script must call this again. The default size is far above the script's real length, and the
    // download still succeeds: the size acts as an upper limit and as the figure shown in prompt
    // two.
    void release(std::string_view key, std::uint64_t size = 5000000) {
        write_file(root / "dl/launcher/latest.json",
                   fmt::format(R"({{"version":"0.3.0","minVersion":"0.1.0","platforms":{{}},"webview2":{{"{}":)"
                               R"({{"url":"webview2/setup.exe","sha256":"{}","size":{},"binarySha256":null}}}}}})",
                               key, orvalis::core::sha256_hex(installer), size));
    }
    // An empty `mode` leaves TARVEX_WEBVIEW2_SETUP unset, which is the normal mode. Exit code 0 is
    // expected even when the reported result is false, since a declined or failed setup is still a
    // completed script.
    std::vector<std::string> run(std::string_view mode, const std::string& script) {
        std::map<std::string, std::string> env{{"TARVEX_DATA_DIR", data.path().string()},
                                               {"TARVEX_BASE_URL", server->base_url()},
                                               {"HOME", tmp.path().string()},
                                               {"PATH", "/usr/bin:/bin"},
                                               {"LANG", "C"}};
        if (!mode.empty()) env["TARVEX_WEBVIEW2_SETUP"] = std::string(mode);
        auto r = orvalis::test::run_cmd(ORVALIS_BINARY_DIR "/bin/orvalis-cmd", {"webview2-setup", script}, env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return lines_of(r.out);
    }
    fs::path cache() const { return data.path() / "cache" / "webview2"; }

    // Members are destroyed in reverse order, so the server goes away before the folders it works
    // on.
    TempDir root, tmp, data;
    std::string installer;
    std::optional<orvalis::testing::CommunityServer> server;
};

// With the runtime present there is no prompt, and the cache folder is not even created.
TEST_F(Webview2SetupCmd, NormalModeWithTheRuntimePresentOnlyTestsPresence) {
    EXPECT_EQ(run("", R"({"present":[true],"answers":[]})"),
              (std::vector<std::string>{R"({"presence":true})", R"({"result":true})"}));
    EXPECT_FALSE(fs::exists(cache()));
}

// `present` is true, yet no presence line appears and the result is false: this mode does not ask
// for the runtime at all. Accepting prompt two downloads nothing, and the third answer opens the
// page.
TEST_F(Webview2SetupCmd, FailModeOffersOnlyTheDownloadPage) {
    const std::string reason = "пропущено (TARVEX_WEBVIEW2_SETUP=fail)";
    EXPECT_EQ(run("fail", R"({"present":[true],"answers":[true,true,true],"cancel":null})"),
              (std::vector<std::string>{kPrompt1, prompt2(reason, 4, true), prompt3(reason, true),
                                        R"({"open":"https://developer.microsoft.com/microsoft-edge/webview2/"})",
                                        R"({"result":false})"}));
    EXPECT_EQ(server->count("/dl/webview2/setup.exe"), 0u);
}

// Only two answers are given, so prompt three gets false: answers that have run out count as no.
// The code 1 it names is the exit status of the fixture's script.
TEST_F(Webview2SetupCmd, OfflineModeRunsTheDownloadedInstallerAndNamesItsExitCode) {
    EXPECT_EQ(run("offline", R"({"present":[false],"answers":[true,true]})"),
              (std::vector<std::string>{kPrompt1, prompt2("пропущено (TARVEX_WEBVIEW2_SETUP=offline)", 4, true),
                                        kDownloadDialog, kOfflineDialog, R"({"presence":false})",
                                        prompt3("код 1 (0x00000001)", false), R"({"result":false})"}));
    EXPECT_EQ(read_file_text(tmp / "args"), "/silent /install\n");
    EXPECT_EQ(server->count("/dl/webview2/setup.exe"), 1u);
}

// `bootstrapperExit` becomes a small script in the cache folder that exits with that code.
// Presence is tested after it fails, and a no to prompt two ends the run without prompt three.
TEST_F(Webview2SetupCmd, TheBootstrappersExitCodeIsNamedAndNoToPromptTwoEnds) {
    EXPECT_EQ(run("forced", R"({"present":[false],"answers":[true,false],"bootstrapperExit":5})"),
              (std::vector<std::string>{kPrompt1, kBootDialog, R"({"presence":false})",
                                        prompt2("код 5 (0x00000005)", 4, false), R"({"result":false})"}));
    EXPECT_EQ(read_file_text(cache() / "MicrosoftEdgeWebview2Setup.exe"), "#!/bin/sh\nexit 5\n");
}

// With no entry for linux-x64 there is no installer to offer, so prompt two is left out. No
// bootstrapper exit code is scripted here, and presence is tested twice before the reason becomes
// that the runtime did not appear.
TEST_F(Webview2SetupCmd, ADocumentWithoutThisBuildsEntryGoesStraightToPromptThree) {
    release("windows-x64");
    EXPECT_EQ(run("forced", R"({"present":[false],"answers":[true]})"),
              (std::vector<std::string>{kPrompt1, kBootDialog, R"({"presence":false})", R"({"presence":false})",
                                        prompt3("рантайм не появился", false), R"({"result":false})"}));
}

TEST_F(Webview2SetupCmd, CancelDuringASleepingInstallerEndsItsProcess) {
    // `exec` makes sleep take over the shell's process id, so the recorded number is that of the
    // process which has to end. Without it, sleep could outlive the shell unnoticed.
    installer = "#!/bin/sh\necho $$ > '" + (tmp / "pid").string() + "'\nexec sleep 60\n";
    write_file(root / "dl/webview2/setup.exe", installer);
    // The script has changed, so the document needs its new digest.
    release("linux-x64");
    const auto lines = run("offline", R"({"answers":[true,true],"cancel":"install"})");
    // Fatal on purpose, because the next check indexes into the list.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], prompt3("установка отменена", false));
    // The cancel may arrive before the script has written its id, so a missing file is accepted.
    if (fs::exists(tmp / "pid")) {
        std::string pid = read_file_text(tmp / "pid");
        pid.erase(pid.find('\n'));
        // On Linux an ended process keeps its /proc entry until its parent collects it, so this
        // also checks that the command waited for it.
        EXPECT_FALSE(fs::exists("/proc/" + pid)) << pid;
    }
}

// A mirror that sends the installer without end: the download stops at the
// signed size, and the player is told the URL and that size.
TEST_F(Webview2SetupCmd, TheInstallerDownloadStopsAtItsSignedSize) {
    release("linux-x64", installer.size());
    orvalis::testing::write_scenario(root.path(), R"({"faults":{"/dl/webview2/setup.exe":{"extra":{}}}})");
    const auto lines = run("offline", R"({"present":[false],"answers":[true,true,false]})");
    const std::string told = prompt3(fmt::format("{}/dl/webview2/setup.exe: response body larger than {} bytes",
                                                 server->base_url(), installer.size()),
                                     false);
    EXPECT_NE(std::find(lines.begin(), lines.end(), told), lines.end()) << fmt::format("{}", fmt::join(lines, "\n"));
    // The script did not run: a download cut off at the limit is not executed.
    EXPECT_FALSE(fs::exists(tmp / "args"));
}

// A signed size no disk here can hold: the installer is not fetched at
// all, and the player is told what it needs and what is free.
TEST_F(Webview2SetupCmd, AnInstallerLargerThanTheDiskIsNotFetched) {
    release("linux-x64", 1'000'000'000'000'000);
    const auto lines = run("offline", R"({"present":[false],"answers":[true,true,false]})");
    // The expected text stops before the amount of free space, which differs between machines;
    // hence the substring search below.
    const std::string told = R"(Установить WebView2 не удалось: недостаточно места: нужно 1000000000000000, свободно )";
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(told) != std::string::npos; }),
              lines.end())
        << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_EQ(server->count("/dl/webview2/setup.exe"), 0u);
    EXPECT_FALSE(fs::exists(tmp / "args"));
}

// Calls run_cmd directly because run() expects exit code 0. No server address is passed, as the
// script is refused while it is being read.
TEST_F(Webview2SetupCmd, ABadScriptIsAUsageError) {
    auto r = orvalis::test::run_cmd(ORVALIS_BINARY_DIR "/bin/orvalis-cmd", {"webview2-setup", R"({"cancel":"x"})"},
                                    {{"TARVEX_DATA_DIR", data.path().string()}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "webview2-setup script: `cancel` must be \"download\", \"install\" or null\n");
}

}  // namespace
