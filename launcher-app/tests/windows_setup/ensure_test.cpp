/*
 * Runs the whole setup of the web runtime against a loopback server and a scripted environment,
 * and compares the exact sequence of events it produces. The fixture writes an installer script
 * and a release document that names it with its digest and size; run() then starts the server if
 * needed, feeds in the scripted answers and collects each prompt, dialog and presence query as one
 * line of JSON, with the result last. The tests share that fixed order: a first prompt, the
 * bootstrapper, a second prompt, the offline installer, a third prompt. Because whole lines are
 * compared, a step that is skipped or added shows up as a shifted list. Changes to the release
 * document or scenario between two runs in one test take effect without a new server.
 */
#include "windows_setup/ensure.hpp"

#include "build_config.hpp"
#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "json/writer.hpp"
#include "platform/fake/memory.hpp"
#include "platform/fake/opener.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"
#include "windows_setup/installer.hpp"
#include "windows_setup/scripted_environment.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace orvalis::app {
namespace {

using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

constexpr std::string_view kInstallerPath = "/dl/webview2/setup.exe";

// Builds the line the scripted environment reports for a question, including the answer it gave.
// The members must be pushed in the same order as there, since the lines are compared as text.
std::string prompt(std::string_view icon, std::string_view text, bool answer) {
    json::Record e;
    e.push_back("prompt", icon);
    e.push_back("text", text);
    e.push_back("answer", answer);
    return json::write_compact(e);
}
std::string presence(bool b) { return json::write_compact(json::Map{{"presence", b}}); }
std::string dialog(std::string_view instruction, std::string_view content) {
    json::Record e;
    e.push_back("dialog", instruction);
    e.push_back("content", content);
    return json::write_compact(e);
}
// The size is given in whole MiB, rounded down: the default 5000000 bytes divided by 1048576 is
// 4.77 and reads as 4.
std::string prompt2(std::string_view reason, std::uint64_t mib, bool answer) {
    return prompt("warning", fmt::format(fmt::runtime(kPromptOfflineFormat), reason, mib), answer);
}
std::string prompt3(std::string_view reason, bool answer) {
    return prompt("error", fmt::format(fmt::runtime(kPromptFailedFormat), reason), answer);
}
const std::string kOpen = R"({"open":"https://developer.microsoft.com/microsoft-edge/webview2/"})";

class EnsureWebview2 : public ::testing::Test {
protected:
    void SetUp() override {
        // The server signs the release document with the development key, so without one these
        // tests cannot run and are skipped instead of failing.
        if (std::string_view(build::kDevPrivateKeyPath).empty()) GTEST_SKIP() << "release build: no development key";
        // The default installer records its arguments and exits with 1. The size is still 0 while
        // this call writes the first document, which is why set_release follows with the size the
        // tests count on.
        set_installer("echo \"$@\" > '" + (tmp / "installer-args").string() + "'\nexit 1\n");
        set_release(5000000);
    }
    // The installer the server offers, and a release document naming it.
    void set_installer(const std::string& body) {
        installer = "#!/bin/sh\n" + body;
        write_file(root / "dl/webview2/setup.exe", installer);
        // Writes the release document again with the stored size, so its digest matches the new
        // script. Changing the installer without this would end in a digest mismatch.
        set_release(size);
    }
    // Each default describes an entry that works, so a test overrides just the part it wants to
    // spoil. The size is a claim and need not be the script's true length: the short scripts are
    // accepted under 5000000.
    void set_release(std::uint64_t artifact_size, std::string key = "linux-x64", std::string url = "webview2/setup.exe",
                     std::optional<std::string> sha = std::nullopt) {
        size = artifact_size;
        json::Record artifact;
        artifact.push_back("url", url);
        // Without an explicit digest the one of the current installer is used, so the installer
        // has to be set before the release.
        artifact.push_back("sha256", sha.value_or(core::sha256_hex(installer)));
        artifact.push_back("size", artifact_size);
        artifact.push_back("binarySha256", nullptr);
        json::Record doc;
        doc.push_back("version", "0.3.0");
        doc.push_back("minVersion", "0.1.0");
        doc.push_back("platforms", json::Map{});
        doc.push_back("webview2", json::Map{{key, std::move(artifact)}});
        write_file(root / "dl/launcher/latest.json", json::write_pretty(doc));
    }

    std::vector<std::string> run(const std::string& mode, const std::string& script_text) {
        // The server starts on the first run and is kept for later ones, so its request counts add
        // up over all runs of a test. A test may also put its own server here beforehand.
        if (!server) {
            orvalis::testing::CommunityServer::Options options;
            options.key = std::filesystem::path(build::kDevPrivateKeyPath);
            server.emplace(root.path(), options);
        }
        EXPECT_TRUE(server->running()) << server->error();
        const auto index_key = core::decode_public_key(core::hex_decode(build::kIndexPublicKeyHex).value()).value();
        AppState state(AppStateInit{.data_dir = data.path(),
                                    .base_url = server->base_url() + "/",
                                    .index_key = index_key,
                                    .memory = std::make_shared<platform::FakeMemoryInfo>(1 << 30),
                                    .opener = std::make_shared<platform::RecordingOpener>()});
        std::vector<std::string> lines;
        auto script = parse_webview2_script(script_text);
        EXPECT_TRUE(script) << script.error();
        ScriptedWebview2Environment env(
            std::move(*script), [&](const json::Value& v) { lines.push_back(json::write_compact(v)); },
            std::chrono::milliseconds(20));
        // The setup mode comes through this lookup and not from the process environment, so tests
        // cannot disturb each other. An empty mode stands for a variable that is not set.
        const bool result = ensure_webview2(state, env, [&](std::string_view name) -> std::optional<std::string> {
            if (name == kSetupModeVariable && !mode.empty()) return mode;
            return std::nullopt;
        });
        lines.push_back(result ? R"({"result":true})" : R"({"result":false})");
        return lines;
    }
    fs::path cache() const { return data.path() / "cache" / "webview2"; }

    TempDir root;
    TempDir tmp;
    TempDir data;
    std::string installer;
    std::uint64_t size = 0;
    // Declared last, so the server is destroyed before the folders it works on. It is optional
    // because a test prepares its files first.
    std::optional<orvalis::testing::CommunityServer> server;
};

const std::string kPrompt1Yes = prompt("information", kPromptMissing, true);
const std::string kBootDialog = dialog(kInstallInstruction, kBootstrapperContent);
const std::string kDownloadDialog = dialog(kDownloadInstruction, kDownloadContent);
const std::string kOfflineDialog = dialog(kInstallInstruction, kOfflineInstallContent);
const std::string kResultFalse = R"({"result":false})";

TEST_F(EnsureWebview2, NormalModeWithTheRuntimePresentAsksNothingAndWritesNothing) {
    // A single presence query settles the matter. The missing cache folder and the zero requests
    // show that neither disk nor network was touched before the answer was known.
    EXPECT_EQ(run("", R"({"present":[true]})"), (std::vector<std::string>{presence(true), R"({"result":true})"}));
    EXPECT_FALSE(fs::exists(data.path() / "cache"));
    EXPECT_EQ(server->count("/dl/launcher/latest.json"), 0u);
}

TEST_F(EnsureWebview2, FailModeSkipsBothStepsAndOffersTheDownloadPage) {
    const std::string reason = "пропущено (TARVEX_WEBVIEW2_SETUP=fail)";
    // No presence line is expected although the script says the runtime is there: this mode skips
    // the first query as well as both steps. Accepting the third prompt opens the page, but the
    // result stays false because nothing was installed.
    EXPECT_EQ(
        run("fail", R"({"present":[true],"answers":[true,true,true]})"),
        (std::vector<std::string>{kPrompt1Yes, prompt2(reason, 4, true), prompt3(reason, true), kOpen, kResultFalse}));
    EXPECT_EQ(server->count(kInstallerPath), 0u);
    EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(EnsureWebview2, OfflineModeDownloadsAndRunsTheInstallerWithSilentInstall) {
    // One byte short of 1 MiB, so the second prompt has to show 0: 1048575 / 1048576 rounds down.
    set_release(1048575);
    EXPECT_EQ(run("offline", R"({"present":[false],"answers":[true,true,false]})"),
              (std::vector<std::string>{kPrompt1Yes, prompt2("пропущено (TARVEX_WEBVIEW2_SETUP=offline)", 0, true),
                                        kDownloadDialog, kOfflineDialog, presence(false),
                                        prompt3("код 1 (0x00000001)", false), kResultFalse}));
    // The script's echo joins its arguments with a space, which gives this one line.
    EXPECT_EQ(read_file_text(tmp / "installer-args"), "/silent /install\n");
    EXPECT_EQ(read_file_text(cache() / "setup.exe"), installer);
    // The verified installer stays in the cache after the run, while the bootstrapper is not even
    // written, since this mode skips that step.
    EXPECT_FALSE(fs::exists(cache() / kBootstrapperName));
}

TEST_F(EnsureWebview2, AForcedModeRunsTheBootstrapperAndNoToPromptTwoEndsAtOnce) {
    // A forced mode starts with the prompt and not with a presence query, so the first query is
    // the one after the bootstrapper. Exit code 5 becomes the reason in the second prompt, and
    // answering No there ends the run without a third prompt.
    EXPECT_EQ(run("yes", R"({"present":[false],"answers":[true,false],"bootstrapperExit":5})"),
              (std::vector<std::string>{kPrompt1Yes, kBootDialog, presence(false),
                                        prompt2("код 5 (0x00000005)", 4, false), kResultFalse}));
    EXPECT_EQ(read_file_text(cache() / kBootstrapperName), "#!/bin/sh\nexit 5\n");
    EXPECT_EQ(server->count(kInstallerPath), 0u);
}

TEST_F(EnsureWebview2, PresenceDecidesAfterEachStep) {
    // The bootstrapper succeeds but the runtime did not appear; then the
    // offline installer fails, yet the runtime is there afterwards.
    set_installer("exit 3\n");
    // The two scripted presence values are used up one per step: false after the bootstrapper,
    // true after the offline installer. Exit code 3 of the installer is therefore not shown, and a
    // bootstrapper that exits with 0 still counts as failed while the runtime is absent.
    EXPECT_EQ(
        run("yes", R"({"present":[false,true],"answers":[true,true]})"),
        (std::vector<std::string>{kPrompt1Yes, kBootDialog, presence(false), prompt2("рантайм не появился", 4, true),
                                  kDownloadDialog, kOfflineDialog, presence(true), R"({"result":true})"}));
    // The bootstrapper fails but the runtime is present after it.
    EXPECT_EQ(
        run("", R"({"present":[false,true],"answers":[true],"bootstrapperExit":7})"),
        (std::vector<std::string>{presence(false), kPrompt1Yes, kBootDialog, presence(true), R"({"result":true})"}));
    // Answering No to the first prompt ends the run: no dialog, no second presence query and no
    // further prompt.
    EXPECT_EQ(run("", R"({"present":[false],"answers":[false]})"),
              (std::vector<std::string>{presence(false), prompt("information", kPromptMissing, false), kResultFalse}));
}

TEST_F(EnsureWebview2, AWrongDigestEndsInPromptThreeWithNoPartialFileLeft) {
    // Sixty-four hex digits are a well-formed digest, so the download does take place and the
    // mismatch is found only from the received bytes.
    set_release(5000000, "linux-x64", "webview2/setup.exe", std::string(64, 'a'));
    const auto lines = run("offline", R"({"answers":[true,true,false]})");
    // The six lines are two prompts, the download dialog, a presence query, the third prompt and
    // the result, which puts the reason at index 4.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], prompt3(kDigestMismatch, false));
    EXPECT_FALSE(fs::exists(cache() / "setup.part"));
    EXPECT_FALSE(fs::exists(cache() / "setup.exe"));
}

TEST_F(EnsureWebview2, ADigestThatIsNoSha256IsRefusedWithoutADownload) {
    set_release(5000000, "linux-x64", "webview2/setup.exe", std::string(""));
    const auto lines = run("offline", R"({"answers":[true,true,false]})");
    // One line fewer than with a well-formed wrong digest: the download dialog is missing, and the
    // third prompt moves up to index 3.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], prompt3(kDigestMismatch, false));
    EXPECT_EQ(server->count(kInstallerPath), 0u);
}

TEST_F(EnsureWebview2, InstallerNamesMustBePlainNames) {
    // The name checked is what follows the last slash of the url, and the refusal quotes just that
    // part. A backslash is refused too, because on Windows it would separate folders.
    const std::pair<std::string, std::string> cases[] = {
        {"webview2/..", "небезопасный путь: .."},
        {"webview2/.", "небезопасный путь: ."},
        {"webview2/a\\b.exe", "небезопасный путь: a\\b.exe"},
    };
    for (const auto& [url, reason] : cases) {
        set_release(10, "linux-x64", url);
        const auto lines = run("offline", R"({"answers":[true,true,false]})");
        // Five lines mean that no download dialog was shown: the name is refused before anything
        // is fetched.
        ASSERT_EQ(lines.size(), 5u) << url;
        EXPECT_EQ(lines[3], prompt3(reason, false)) << url;
    }
    // A url ending in "/" stores the installer under the default name.
    set_release(10, "linux-x64", "webview2/", core::sha256_hex("x"));
    run("offline", R"({"answers":[true,true,false]})");
    // The request count is the evidence here: the url passed the name check and was fetched as
    // written, slash included.
    EXPECT_EQ(server->count("/dl/webview2/"), 1u);
}

TEST_F(EnsureWebview2, CancelDuringTheDownloadNamesItAndLeavesNoPartialFile) {
    // Four bytes every 100 ms keep the transfer going long enough for the scripted cancel to
    // arrive while it is still open.
    orvalis::testing::write_scenario(
        root.path(), R"({"faults":{"/dl/webview2/setup.exe":{"trickle":{"bytes":4,"intervalMs":100}}}})");
    const auto lines = run("offline", R"({"answers":[true,true,false],"cancel":"download"})");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         kPrompt1Yes, prompt2("пропущено (TARVEX_WEBVIEW2_SETUP=offline)", 4, true), kDownloadDialog,
                         presence(false), prompt3("скачивание отменено", false), kResultFalse}));
    EXPECT_FALSE(fs::exists(cache() / "setup.part"));
}

TEST_F(EnsureWebview2, CancelDuringTheInstallerEndsItsProcess) {
    // The pid appears whole or not at all: a cancel may end the installer
    // between the redirection's creating the file and the echo's writing it.
    const fs::path pid_file = tmp / "installer-pid";
    // exec replaces the shell with sleep under the same process id, so the recorded pid is that of
    // the process the cancel has to end.
    set_installer("echo $$ > '" + pid_file.string() + ".part' && mv '" + pid_file.string() + ".part' '" +
                  pid_file.string() + "'\nexec sleep 60\n");
    const auto started = std::chrono::steady_clock::now();
    const auto lines = run("offline", R"({"answers":[true,true,false],"cancel":"install"})");
    // Well below the 60 seconds the script sleeps, so passing means the cancel ended the wait and
    // not the sleep running out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], prompt3("установка отменена", false));
    // The cancel may come before the script has written its pid, and then there is nothing to look
    // up.
    if (fs::exists(pid_file)) {
        const std::string pid = read_file_text(pid_file);
        ASSERT_FALSE(pid.empty());
        const std::string stat = read_file_text("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
        // The process counts as ended when its stat entry is gone or shows state Z, a dead process
        // that has not been reaped yet.
        EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
    }
}

TEST_F(EnsureWebview2, AReleaseDocumentThatCannotServeGoesStraightToPromptThree) {
    const std::string reason = "пропущено (TARVEX_WEBVIEW2_SETUP=offline)";
    // Without a usable entry there is no size to show, so the second prompt is left out
    // altogether. The reason in the third prompt is still that of the skipped bootstrapper and
    // does not mention the document.
    const std::vector<std::string> expected{kPrompt1Yes, presence(false), prompt3(reason, false), kResultFalse};
    // Only another build's entry.
    set_release(10, "windows-x64");
    EXPECT_EQ(run("offline", R"({"answers":[true]})"), expected);
    // Not signed by our key.
    set_release(10);
    orvalis::testing::write_scenario(root.path(), R"({"signed":[]})");
    EXPECT_EQ(run("offline", R"({"answers":[true]})"), expected);
    // Missing.
    orvalis::testing::write_scenario(root.path(), R"({"faults":{"/dl/launcher/latest.json":{"status":404}}})");
    EXPECT_EQ(run("offline", R"({"answers":[true]})"), expected);
    // Not readable as the document.
    orvalis::testing::write_scenario(root.path(), "{}");
    // The plain scenario before this drops the earlier fault and the unsigned setting, so what is
    // left to refuse is the document itself, which lacks minVersion and the rest.
    write_file(root / "dl/launcher/latest.json", R"({"version":"0.3.0"})");
    EXPECT_EQ(run("offline", R"({"answers":[true]})"), expected);
}

TEST_F(EnsureWebview2, AnUnreachableServerGoesStraightToPromptThree) {
    // Starting and stopping a server yields a port number that was just in use and now has no
    // listener. The state gets no index key, because no document arrives to be verified.
    server.emplace(root.path());
    const int port = server->port();
    server->stop();
    AppState state(AppStateInit{.data_dir = data.path(), .base_url = "http://127.0.0.1:" + std::to_string(port)});
    std::vector<std::string> lines;
    ScriptedWebview2Environment env(*parse_webview2_script(R"({"answers":[true]})"),
                                    [&](const json::Value& v) { lines.push_back(json::write_compact(v)); });
    EXPECT_FALSE(ensure_webview2(state, env, [](std::string_view) { return std::optional<std::string>("fail"); }));
    // No presence line appears, unlike in offline mode: "fail" skips the offline step as well. The
    // script holds one answer, so the third prompt falls back to No.
    EXPECT_EQ(lines, (std::vector<std::string>{kPrompt1Yes, prompt3("пропущено (TARVEX_WEBVIEW2_SETUP=fail)", false)}));
}

}  // namespace
}  // namespace orvalis::app
