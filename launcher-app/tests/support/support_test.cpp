#include "support/support.hpp"

#include "json/writer.hpp"
#include "platform/fake/credential_store_fake.hpp"
#include "platform/fake/memory.hpp"
#include "platform/fake/opener.hpp"
#include "session/store.hpp"
#include "support/handed_tokens.hpp"
#include "support/token_spellings.hpp"
#include "support/zip_inspect.hpp"
#include "testing/core_error.hpp"
#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

namespace orvalis::app {
namespace {

using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;
using testing::inspect_zip;
using testing::unzip_entry;

// Bytes that do not compress, so that the archive is about as large as they are.
std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = static_cast<char>(x >> 56);
    }
    return s;
}

std::vector<std::string> entry_names(const std::filesystem::path& zip) {
    std::vector<std::string> names;
    for (const auto& e : inspect_zip(read_file_text(zip)).entries) names.push_back(e.name);
    return names;
}

std::vector<std::string> folder_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SupportBundle : public ::testing::Test {
protected:
    std::shared_ptr<AppState> make_state(std::filesystem::path data_dir, std::string base = "http://127.0.0.1:9/") {
        return std::make_shared<AppState>(AppStateInit{.data_dir = std::move(data_dir),
                                                       .base_url = std::move(base),
                                                       .memory = std::make_shared<platform::FakeMemoryInfo>(1 << 30),
                                                       .opener = opener,
                                                       .credentials = keys});
    }
    std::expected<SupportReport, std::string> collect(std::optional<std::string> id, std::vector<std::string> console,
                                                      std::string_view stamp = "2025-01-02-03-04") {
        auto report = write_support_bundle(*state, id, console, stamp);
        if (!report) return std::unexpected(core::error_text(report.error()));
        return std::move(*report);
    }
    std::filesystem::path support() const { return tmp / "support"; }
    std::filesystem::path game_log(std::string_view id = "demo") const {
        return tmp.path() / "instances" / id / "main" / "logs" / "latest.log";
    }

    TempDir tmp;
    std::shared_ptr<platform::RecordingOpener> opener = std::make_shared<platform::RecordingOpener>();
    std::shared_ptr<platform::FakeCredentialStore> keys = std::make_shared<platform::FakeCredentialStore>();
    std::shared_ptr<AppState> state = make_state(tmp.path());
};

TEST_F(SupportBundle, FullCollectionHoldsTheSummaryTheConsoleAndTheGameLogTail) {
    const std::string log = patterned(3 * 1024 * 1024);
    write_file(game_log(), log);
    auto r = collect("demo", {"first line", "второй"});
    ASSERT_TRUE(r) << r.error();
    const auto zip = support() / "orvalis-report-2025-01-02-03-04.zip";
    EXPECT_EQ(json::write_compact(to_json(*r)),
              R"({"files":["system.json","launcher.log","latest.log"],"path":")" + zip.string() + R"(","sizeBytes":)" +
                  std::to_string(std::filesystem::file_size(zip)) + R"(,"zip":"orvalis-report-2025-01-02-03-04.zip"})");
    EXPECT_EQ(entry_names(zip), (std::vector<std::string>{"system.json", "launcher.log", "latest.log"}));
    EXPECT_EQ(unzip_entry(zip, "system.json"),
              "{\n"
              "  \"apiUrl\": \"http://127.0.0.1:9/api/v1\",\n"
              "  \"arch\": \"x86_64\",\n"
              "  \"clientId\": \"demo\",\n"
              "  \"collectedAt\": \"2025-01-02-03-04\",\n"
              "  \"dataDir\": \"" +
                  tmp.path().string() +
                  "\",\n"
                  "  \"launcherVersion\": \"0.3.1\",\n"
                  "  \"os\": \"linux\"\n"
                  "}");
    EXPECT_EQ(unzip_entry(zip, "launcher.log"), "first line\nвторой");
    EXPECT_EQ(unzip_entry(zip, "latest.log"), log.substr(log.size() - kGameLogTail));
    EXPECT_EQ(folder_names(support()), std::vector<std::string>{"orvalis-report-2025-01-02-03-04.zip"});
}

TEST_F(SupportBundle, EntriesAppearOnlyUnderTheirConditions) {
    struct Case {
        std::optional<std::string> id;
        std::vector<std::string> console;
        std::vector<std::string> files;
    };
    std::filesystem::create_directories(game_log("folder"));  // a folder in the log's place
    write_file(game_log("small"), "short log\n");
    const Case cases[] = {
        {std::nullopt, {}, {"system.json"}},
        {std::nullopt, {"x"}, {"system.json", "launcher.log"}},
        {std::nullopt, {""}, {"system.json", "launcher.log"}},
        {"nolog", {"x"}, {"system.json", "launcher.log"}},
        {"folder", {}, {"system.json"}},
        {"small", {}, {"system.json", "latest.log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.value_or("(none)"));
        auto r = collect(c.id, c.console, "s");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->files, c.files);
        EXPECT_EQ(entry_names(support() / "orvalis-report-s.zip"), c.files);
    }
    const auto zip = support() / "orvalis-report-s.zip";
    EXPECT_EQ(unzip_entry(zip, "latest.log"), "short log\n");
    ASSERT_TRUE(collect(std::nullopt, {""}, "s"));
    EXPECT_EQ(unzip_entry(zip, "launcher.log"), "");
    EXPECT_NE(unzip_entry(zip, "system.json").find("\"clientId\": null,"), std::string::npos);
}

TEST_F(SupportBundle, BadClientIdsAreRefusedBeforeAnythingIsCreated) {
    struct Case {
        std::string id;
        std::string quoted;
    };
    for (const Case& c : {Case{"a.b", R"("a.b")"}, Case{"a\\b", R"("a\\b")"}, Case{"", R"("")"},
                          Case{std::string(65, 'a'), '"' + std::string(65, 'a') + '"'}, Case{"../x", R"("../x")"},
                          Case{"a b", R"("a b")"}, Case{"a\tb", R"("a\tb")"}}) {
        const std::string& id = c.id;
        auto r = collect(id, {"x"});
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), "недопустимый id клиента: " + c.quoted + " (разрешены A-Za-z0-9_-)");
        EXPECT_FALSE(std::filesystem::exists(support())) << id;
    }
    EXPECT_TRUE(collect(std::string(64, 'Z'), {}));
}

TEST_F(SupportBundle, StampsKeepOnlyLettersDigitsAndHyphensInTheName) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"02.01.2025 03:04", "orvalis-report-020120250304.zip"},
        {"//::", "orvalis-report-.zip"},
        {"", "orvalis-report-.zip"},
        {"2025-01-02T03:04Zé_", "orvalis-report-2025-01-02T0304Z.zip"},
    };
    for (auto [stamp, name] : cases) {
        auto r = collect(std::nullopt, {}, stamp);
        ASSERT_TRUE(r) << stamp;
        EXPECT_EQ(r->zip, name);
        const auto summary = unzip_entry(support() / std::string(name), "system.json");
        std::string quoted;
        json::append_quoted(quoted, stamp);
        EXPECT_NE(summary.find("\"collectedAt\": " + quoted + ",\n"), std::string::npos) << summary;
    }
}

TEST_F(SupportBundle, TheSameStampTwiceLeavesOneArchiveWithTheSecondContent) {
    ASSERT_TRUE(collect(std::nullopt, {"first"}));
    auto second = collect(std::nullopt, {"second"});
    ASSERT_TRUE(second);
    const auto zip = support() / "orvalis-report-2025-01-02-03-04.zip";
    EXPECT_EQ(unzip_entry(zip, "launcher.log"), "second");
    EXPECT_EQ(folder_names(support()), std::vector<std::string>{"orvalis-report-2025-01-02-03-04.zip"});
    EXPECT_EQ(second->size_bytes, std::filesystem::file_size(zip));
}

TEST_F(SupportBundle, TokensNeverReachTheArchive) {
    Accounts accounts;
    Session s;
    s.access_token = "stored-access-token-1";
    s.refresh_token = "stored-refresh-token-2";
    s.user.user_id = "u1";
    accounts.sessions.push_back({s, false});
    accounts.active = "u1";
    ASSERT_TRUE(save_accounts(session_store_path(tmp.path()), *keys, accounts));

    const std::string lines[] = {
        "[12:00:00] java --accessToken T1secret --version 1",
        "GET /me Authorization: Bearer T2secret",
        R"(reply {"refreshToken": "T3secret", "ok": true})",
        "[--username, Steve, --accessToken, T4secret, --uuid, u]",
        "echo stored-access-token-1 and stored-refresh-token-2",
    };
    std::string log;
    for (const auto& l : lines) log += l + "\n";
    write_file(game_log(), log);
    const auto writes_before = keys->calls(platform::FakeCredentialStore::Op::Write);
    auto r = collect("demo", std::vector<std::string>(std::begin(lines), std::end(lines)));
    ASSERT_TRUE(r) << r.error();
    const auto zip = support() / "orvalis-report-2025-01-02-03-04.zip";
    for (std::string_view entry : {"launcher.log", "latest.log"}) {
        const std::string text = unzip_entry(zip, entry);
        SCOPED_TRACE(entry);
        for (std::string_view secret :
             {"T1secret", "T2secret", "T3secret", "T4secret", "stored-access", "stored-refresh"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
        EXPECT_NE(text.find("[12:00:00] java --accessToken *** --version 1"), std::string::npos) << text;
        EXPECT_NE(text.find("[--username, Steve, --accessToken, ***, --uuid, u]"), std::string::npos);
        EXPECT_NE(text.find("echo *** and ***"), std::string::npos);
    }
    // The store was only read.
    EXPECT_EQ(keys->calls(platform::FakeCredentialStore::Op::Write), writes_before);
}

TEST_F(SupportBundle, AnUnreadableStoreStillRemovesTheTokensItCanSee) {
    write_file(session_store_path(tmp.path()), std::string(60, 'x'));
    keys->fail(platform::FakeCredentialStore::Op::Read);
    auto r = collect(std::nullopt, {"--session abcdef1234 rest"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(unzip_entry(support() / r->zip, "launcher.log"), "--session *** rest");
}

TEST_F(SupportBundle, AKnownTokenCutByTheTailIsRemovedWhole) {
    Accounts accounts;
    Session s;
    s.access_token = "0123456789abcdefTOKEN";
    s.refresh_token = "r";
    s.user.user_id = "u1";
    accounts.sessions.push_back({s, false});
    ASSERT_TRUE(save_accounts(session_store_path(tmp.path()), *keys, accounts));
    // The tail starts 5 bytes into the token.
    std::string log = std::string(100, 'a') + s.access_token;
    log += std::string(kGameLogTail - (s.access_token.size() - 5), 'b');
    write_file(game_log(), log);
    auto r = collect("demo", {});
    ASSERT_TRUE(r) << r.error();
    const std::string tail = unzip_entry(support() / r->zip, "latest.log");
    EXPECT_EQ(tail.substr(0, 4), "***b");
    EXPECT_EQ(tail.size(), 3 + kGameLogTail - (s.access_token.size() - 5));
}

TEST_F(SupportBundle, TheApiUrlLosesItsUserInfoAndTheDataDirItsInvalidBytes) {
    const auto dir = tmp /
                     "dat\xff"
                     "a";
    state = make_state(dir, "https://user:pa55@127.0.0.1:8/base//");
    auto r = collect(std::nullopt, {});
    ASSERT_TRUE(r) << r.error();
    const std::string summary = unzip_entry(dir / "support" / r->zip, "system.json");
    EXPECT_NE(summary.find("\"apiUrl\": \"https://127.0.0.1:8/base/api/v1\",\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"dataDir\": \"" + tmp.path().string() +
                           "/dat\xEF\xBF\xBD"
                           "a\",\n"),
              std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("pa55"), std::string::npos);
    EXPECT_EQ(r->path, tmp.path().string() +
                           "/dat\xEF\xBF\xBD"
                           "a/support/" +
                           r->zip);
}

TEST_F(SupportBundle, LinkedLogsBelowTheInstanceFolderAreLeftOut) {
    TempDir outside;
    write_file(outside / "secret.txt", "OUTSIDE-SECRET");
    write_file(outside / "logs/latest.log", "OUTSIDE-SECRET in a log");
    const auto instance = tmp.path() / "instances" / "demo";
    struct Case {
        std::string name;
        std::function<void()> plant;
        bool has_log;  // the archive holds a latest.log (from inside the data folder)
    };
    const std::vector<Case> cases{
        {"log_links_outside", [&] { std::filesystem::create_symlink(outside / "secret.txt", game_log()); }, false},
        {"log_links_to_the_environment", [&] { std::filesystem::create_symlink("/proc/self/environ", game_log()); },
         false},
        {"log_links_inside_the_data_folder",
         [&] {
             write_file(tmp / "elsewhere.log", "inside but linked");
             std::filesystem::create_symlink(tmp / "elsewhere.log", game_log());
         },
         false},
        {"logs_folder_links_outside",
         [&] {
             std::filesystem::remove_all(game_log().parent_path());
             std::filesystem::create_directory_symlink(outside / "logs", game_log().parent_path());
         },
         false},
        {"main_folder_links_outside",
         [&] {
             std::filesystem::remove_all(instance / "main");
             std::filesystem::create_directory_symlink(outside.path(), instance / "main");
         },
         false},
        {"instance_folder_links_to_another_disk",
         [&] {
             std::filesystem::remove_all(instance);
             write_file(tmp / "other-disk/demo/main/logs/latest.log", "the game's own log");
             std::filesystem::create_directory_symlink(tmp / "other-disk/demo", instance);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(instance);
        std::filesystem::remove_all(tmp / "other-disk");
        write_file(game_log().parent_path() / "other.log", "x");
        c.plant();
        auto r = collect("demo", {"line"});
        ASSERT_TRUE(r) << r.error();
        const auto zip = support() / r->zip;
        EXPECT_EQ(entry_names(zip), c.has_log ? (std::vector<std::string>{"system.json", "launcher.log", "latest.log"})
                                              : (std::vector<std::string>{"system.json", "launcher.log"}));
        const std::string all = read_file_text(zip) + unzip_entry(zip, "latest.log");
        EXPECT_EQ(all.find("OUTSIDE-SECRET"), std::string::npos);
        EXPECT_EQ(all.find("PATH="), std::string::npos);
        if (c.has_log) EXPECT_EQ(unzip_entry(zip, "latest.log"), "the game's own log");
    }
}

TEST_F(SupportBundle, EveryTokenTheRunHandledIsMaskedAlsoWhenNoLongerStored) {
    // Tokens the run sent or fetched; none of them is in the store.
    const std::string handled[] = {"sent-bearer-0001", "identity-token-0002", "session-token-0003"};
    for (const auto& t : handled) state->tokens_seen->remember(t);
    const std::vector<std::string> lines{
        "game args: --identity=identity-token-0002 session-token-0003",
        "authorization:\tBEARER\t sent-bearer-0001",
        "Authorization :  Bearer other-bearer-value",
        "AUTHORIZATION\t:\tbearer\t\tyet-another",
        "ordinary line",
    };
    std::string log;
    for (const auto& l : lines) log += l + "\n";
    write_file(game_log(), log);
    auto r = collect("demo", lines);
    ASSERT_TRUE(r) << r.error();
    const auto zip = support() / r->zip;
    for (std::string_view entry : {"launcher.log", "latest.log"}) {
        SCOPED_TRACE(entry);
        const std::string text = unzip_entry(zip, entry);
        for (std::string_view secret :
             {"sent-bearer", "identity-token", "session-token", "other-bearer", "yet-another"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
        EXPECT_NE(text.find("game args: --identity=*** ***\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Authorization :  Bearer ***\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nordinary line"), std::string::npos) << text;
    }
}

// The tokens a game was handed, printed by it in every spelling, stay masked
// in both logs after the launcher let go of them: signed out, the account
// removed, or collected by a later run that never saw them.
TEST_F(SupportBundle, EverySpellingOfAHandedTokenIsMaskedInEveryRunState) {
    struct Game {
        std::string name;
        std::vector<std::string> handed;  // what the launch hands the game
    };
    const Game games[] = {
        {"minecraft", {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1In0.c2lnbmF0dXJl"}},
        {"hytale", {"hy-identity_1a2B3c4D5e6F7g8H", "hy-session.9Z8y7X6w5V4u3T2s"}},
    };
    enum class RunState { ThisRun, AfterSignOut, AfterRemoval, LaterRun };
    const std::pair<RunState, std::string_view> run_states[] = {{RunState::ThisRun, "this run"},
                                                                {RunState::AfterSignOut, "after sign-out"},
                                                                {RunState::AfterRemoval, "after removal"},
                                                                {RunState::LaterRun, "a later run"}};
    for (const Game& game : games) {
        for (const auto& [run_state, run_name] : run_states) {
            SCOPED_TRACE(game.name + ", " + std::string(run_name));
            std::filesystem::remove_all(tmp.path() / "config");
            state = make_state(tmp.path());
            Accounts accounts;
            for (const std::string& id : {std::string("u1"), std::string("u2")}) {
                Session s;
                s.access_token = id == "u1" ? game.handed.front() : "other-access-token-u2";
                s.refresh_token = "refresh-of-" + id + "-0123456789";
                s.user.user_id = id;
                accounts.sessions.push_back({s, false});
            }
            accounts.active = "u1";
            ASSERT_TRUE(save_accounts(session_store_path(tmp.path()), *keys, accounts));
            for (const auto& t : game.handed) state->tokens_seen->remember(t);
            remember_handed_tokens(*state, game.handed);
            EXPECT_EQ(std::filesystem::status(tmp / "config/handed-tokens").permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

            if (run_state == RunState::AfterSignOut) {
                ASSERT_TRUE(save_accounts(session_store_path(tmp.path()), *keys, Accounts{}));
            } else if (run_state == RunState::AfterRemoval) {
                accounts.sessions.erase(accounts.sessions.begin());
                accounts.active = "u2";
                ASSERT_TRUE(save_accounts(session_store_path(tmp.path()), *keys, accounts));
            } else if (run_state == RunState::LaterRun) {
                std::filesystem::remove(session_store_path(tmp.path()));
                state = make_state(tmp.path());
            }
            std::vector<std::string> lines;
            std::string log;
            for (const auto& token : game.handed) {
                for (const auto& spelling : testing::kSpellings) {
                    lines.push_back(testing::with_token(spelling.line, token));
                    log += lines.back() + "\n";
                }
            }
            write_file(game_log(), log);
            auto r = collect("demo", lines);
            ASSERT_TRUE(r) << r.error();
            const auto zip = support() / r->zip;
            const std::string archive = read_file_text(zip);
            for (std::string_view entry : {"launcher.log", "latest.log"}) {
                SCOPED_TRACE(entry);
                const std::string text = unzip_entry(zip, entry);
                for (const auto& token : game.handed) {
                    EXPECT_EQ(text.find(token), std::string::npos) << text;
                    EXPECT_EQ(archive.find(token), std::string::npos);
                }
                EXPECT_NE(text.find("(Session ID is token:***:7c1e0a6b-uuid)"), std::string::npos) << text;
                EXPECT_NE(text.find("token *** accepted"), std::string::npos) << text;
            }
        }
    }
    // The file tells no token.
    const std::string remembered = read_file_text(tmp / "config/handed-tokens");
    EXPECT_EQ(remembered.find("hy-"), std::string::npos) << remembered;
}

// Without the session key no digest can be made or checked: nothing is
// remembered, and the archive still masks what the keys show.
TEST_F(SupportBundle, WithoutTheSessionKeyNothingIsRemembered) {
    remember_handed_tokens(*state, std::vector<std::string>{"never-stored-token-1"});
    EXPECT_FALSE(std::filesystem::exists(tmp / "config/handed-tokens"));
    EXPECT_TRUE(handed_token_digests(*state).empty());
}

TEST_F(SupportBundle, TheReportedPathIsFullForARelativeDataDirectory) {
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    state = make_state("rel/data");
    auto r = collect(std::nullopt, {});
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->path, (tmp.path() / "rel/data/support" / r->zip).string());
    EXPECT_TRUE(std::filesystem::exists(r->path));
}

TEST_F(SupportBundle, FileSystemFailuresAnswerTheSystemsText) {
    // "support" taken by a file.
    write_file(support(), "x");
    EXPECT_EQ(collect(std::nullopt, {}).error(),
              "не удалось создать папку support: на этом месте уже есть другой файл или папка");
    std::filesystem::remove(support());
    // A data directory below a file.
    write_file(tmp / "support-file", "x");
    state = make_state(tmp / "support-file/data");
    EXPECT_EQ(collect(std::nullopt, {}).error(),
              (tmp / "support-file/data").string() + ": Not a directory (os error 20)");
    // The archive's name taken by a folder: no temporary file stays behind.
    state = make_state(tmp.path());
    std::filesystem::create_directories(support() / "orvalis-report-x.zip");
    EXPECT_EQ(collect(std::nullopt, {}, "x").error(),
              "не удалось записать support/orvalis-report-x.zip: на этом месте папка");
    EXPECT_EQ(folder_names(support()), std::vector<std::string>{"orvalis-report-x.zip"});
}

TEST_F(SupportBundle, AnUnwritableDataDirectoryIsRefused) {
    // Root writes anywhere: the bundle is collected as an unprivileged user.
    const std::string failed = orvalis::testing::as_unprivileged_user({tmp.path()}, [&]() -> std::string {
        std::filesystem::permissions(tmp.path(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        auto r = collect(std::nullopt, {});
        std::filesystem::permissions(tmp.path(), std::filesystem::perms::owner_all);
        if (r) return "collected";
        if (r.error() != "не удалось создать папку support: нет прав доступа") return r.error();
        return {};
    });
    EXPECT_EQ(failed, "");
}

TEST_F(SupportBundle, AFailedWriteKeepsTheEarlierArchiveAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(collect(std::nullopt, {"earlier"}));
    const auto zip = support() / "orvalis-report-2025-01-02-03-04.zip";
    const std::string earlier = read_file_text(zip);
    write_file(game_log(), patterned(3 * 1024 * 1024));

    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = collect("demo", {"later"});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "i/o error: File too large (os error 27)");
    EXPECT_EQ(read_file_text(zip), earlier);
    EXPECT_EQ(folder_names(support()), std::vector<std::string>{"orvalis-report-2025-01-02-03-04.zip"});
}

TEST_F(SupportBundle, OpenSupportFolderCreatesItAndOpensItsAbsolutePath) {
    EXPECT_TRUE(open_support_folder(*state));
    EXPECT_TRUE(std::filesystem::is_directory(support()));
    EXPECT_TRUE(open_support_folder(*state));
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{support().string(), support().string()}));
    opener->fail_with("No such file or directory (os error 2)");
    EXPECT_EQ(core::error_text(open_support_folder(*state).error()), "No such file or directory (os error 2)");
    write_file(tmp / "other/support", "x");
    state = make_state(tmp / "other");
    EXPECT_EQ(core::error_text(open_support_folder(*state).error()),
              "не удалось создать папку support: на этом месте уже есть другой файл или папка");
}

}  // namespace
}  // namespace orvalis::app
