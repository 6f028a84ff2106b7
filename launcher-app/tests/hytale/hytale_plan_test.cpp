// The Hytale plan against the loopback community server and a hand-laid installation.

#include "hytale/hytale_plan.hpp"

#include "fsutil/root.hpp"
#include "game/launch_fixture.hpp"
#include "hytale/game_session.hpp"
#include "hytale/mods.hpp"

#include "errors/os_error.hpp"
#include "serverlist/serverlist.hpp"
#include "testing/community_server.hpp"
#include "testing/core_error.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <cerrno>

namespace orvalis::app::test {
namespace {

// The top files of the folder at `dir`, opened as a root; none when it cannot be opened.
std::vector<TopFile> top_files_at(const std::filesystem::path& dir) {
    // An empty result can mean a missing folder as well as one without files, so tests that need
    // the difference check the folder itself.
    auto root = core::Root::open(dir);
    return root ? list_top_files(*root) : std::vector<TopFile>{};
}

using orvalis::testing::CommunityServer;
using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Left without its closing brace: config() appends more members and then the brace, so a tail is
// either empty or starts with a comma.
constexpr std::string_view kConfigHead =
    R"({"minLauncherVersion":"0.1","deepLinkScheme":"orvalis","authLoginUrl":"u","regions":[],"guard":{"path":"g","sha256":"s"})";

// Handed to the plan directly, so no manifest.json has to be installed. Tests change its launch
// block, features or servers before the call.
core::ClientIndex hytale_index(std::vector<std::string> args) {
    core::ClientIndex index;
    index.format_version = 1;
    index.client_id = "hy1";
    index.profile.name = "Hytale";
    index.profile.game = core::Game::Hytale;
    index.profile.runtime = "jre17";
    index.profile.launch = core::NativeLaunch{"Client/game.sh", std::move(args), std::nullopt};
    return index;
}

std::uint64_t mtime_ns(const fs::path& p) {
    struct stat st {};
    // Not fatal, because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

// Splits the time into seconds and nanoseconds: 1'600'000'000'123 becomes 1'600'000'000 s and
// 123'000'000 ns. A time before the epoch must be a whole second, since the remainder would
// otherwise be negative and utimensat refuses that.
void set_mtime_ms(const fs::path& p, std::int64_t ms) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// Adds a loopback server to the installed client. The server works from its own folder, root,
// apart from the launcher's data folder, and tests rewrite the scenario and configuration there
// while it runs.
class HytalePlan : public InstalledClient {
protected:
    // Takes the place of the base SetUp, because the state needs the base URL that is known only
    // once the server runs. The Java file is laid down here since a plan is refused without it.
    void SetUp() override {
        server = std::make_unique<CommunityServer>(root.path());
        ASSERT_TRUE(server->running()) << server->error();
        make_state(server->base_url());
        install_java();
    }

    void scenario(std::string_view text) { orvalis::testing::write_scenario(root.path(), text); }
    void config(std::string_view tail) {
        write_file(root / "api/v1/config.json", std::string(kConfigHead) + std::string(tail) + "}");
    }

    std::expected<core::NativePlan, std::string> plan(const core::ClientIndex& index,
                                                      const core::HttpLimits& limits = game_session_limits()) {
        // The session is passed in directly, so these tests need no sign_in and no stored account.
        auto p = hytale_plan(*state, index, "hy1", signed_in_session(), limits);
        if (!p) return std::unexpected(core::error_text(p.error()));
        return std::move(*p);
    }

    std::vector<orvalis::testing::LoggedRequest> posts() const {
        std::vector<orvalis::testing::LoggedRequest> out;
        // The configuration request reaches the same server, so only POSTs are kept to count calls
        // to the session service.
        for (auto& r : server->requests())
            if (r.method == "POST") out.push_back(r);
        return out;
    }

    std::string inst() const { return d() + "/instances/hy1"; }

    // Declared before the server, so the folder is still there while the server is being
    // destroyed.
    TempDir root;
    std::unique_ptr<CommunityServer> server;
};

// Placeholders stand alone, after a prefix and beside a plain argument, so the test sees both
// whole and partial replacement. The two token placeholders are the ones that need the session
// service.
const std::vector<std::string> kTokenArgs{"--identity=${identity_token}",
                                          "pre${session_token}",
                                          "--name",
                                          "${auth_player_name}",
                                          "--uuid=${auth_uuid}",
                                          "--user=${user_dir}",
                                          "${game_dir}",
                                          "${java_exe}",
                                          "${data_dir}",
                                          "${auth_access_token}"};

TEST_F(HytalePlan, TokensFromTheSessionServiceFillTheArguments) {
    // The name and uuid differ from the account's Steve and uuid-steve, which shows below that the
    // reply wins. The unknown member extra must not make the reply unreadable.
    scenario(
        R"({"gameSession":{"identityToken":"I-1","sessionToken":"S-1","name":"Hero","uuid":"u-hero","extra":[1]}})");
    auto p = plan(hytale_index(kTokenArgs));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->binary, inst() + "/main/Client/game.sh");
    EXPECT_EQ(p->work_dir, inst() + "/main");
    EXPECT_EQ(p->user_dir, inst() + "/userdata");
    // Order and count stay those of kTokenArgs; only the text inside each argument changes. The
    // access token comes from the account, not from the reply.
    EXPECT_THAT(p->args, ElementsAre("--identity=I-1", "preS-1", "--name", "Hero", "--uuid=u-hero",
                                     "--user=" + inst() + "/userdata", inst() + "/main",
                                     d() + "/runtimes/jre17/bin/java", d(), std::string(kToken)));
    // Planning itself makes the user folder; nothing in the set-up did.
    EXPECT_TRUE(fs::is_directory(inst() + "/userdata"));

    auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/game-session");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + std::string(kToken));
    EXPECT_EQ(sent[0].body, "");
    // An empty POST may state a length of 0 or leave the header out, and both are accepted.
    EXPECT_EQ(sent[0].header("Content-Length").value_or("0"), "0");
    EXPECT_FALSE(sent[0].header("Content-Type").has_value());
    // The configuration is read once per plan, as it may name another base for the session
    // service.
    EXPECT_EQ(server->count("/api/v1/config"), 1u);
}

TEST_F(HytalePlan, RepliesWithoutNameOrUuidKeepTheAccountsAndTheArrayFormIsRead) {
    struct Case {
        std::string reply;
        std::vector<std::string> args;
    };
    // The array form goes by position: identity token, session token, uuid, name. So [I, S, u9,
    // N9] fills the name with N9 and the uuid with u9, although the arguments below list the name
    // first. A missing or empty value falls back to the account's.
    for (const Case& c : {
             Case{R"({"sessionToken":"S","identityToken":"I"})", {"I", "S", "Steve", "uuid-steve"}},
             Case{R"({"identityToken":"I","sessionToken":"S","name":"","uuid":""})", {"I", "S", "Steve", "uuid-steve"}},
             Case{R"(["I","S"])", {"I", "S", "Steve", "uuid-steve"}},
             Case{R"(["I","S","u9"])", {"I", "S", "Steve", "u9"}},
             Case{R"(["I","S","u9","N9"])", {"I", "S", "N9", "u9"}},
         }) {
        SCOPED_TRACE(c.reply);
        scenario(R"({"gameSession":)" + c.reply + "}");
        auto p = plan(hytale_index({"${identity_token}", "${session_token}", "${auth_player_name}", "${auth_uuid}"}));
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(p->args, c.args);
    }
}

TEST_F(HytalePlan, NoTokenPlaceholderSendsNoRequestAtAll) {
    // Without its closing brace the last argument does not count as asking for a token, so this
    // plan fails while filling and not in a request.
    auto p = plan(hytale_index({"--name", "${auth_player_name}", "$", "{x}", "${identity_token"}));
    ASSERT_FALSE(p);  // the unclosed one is only seen when the arguments are filled
    EXPECT_EQ(p.error(), "незакрытый плейсхолдер в аргументе: ${identity_token");
    // A lone $ and braces without a $ are plain text. In $${auth_uuid} the first $ stays and the
    // rest is replaced, which gives $uuid-steve.
    auto ok = plan(hytale_index({"--name", "${auth_player_name}", "$", "{x}", "$${auth_uuid}"}));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_THAT(ok->args, ElementsAre("--name", "Steve", "$", "{x}", "$uuid-steve"));
    // Covers both plans above: not even the configuration was asked for.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(HytalePlan, TheSessionServiceBase) {
    struct Case {
        std::string tail;  // hytaleSessionUrl member, "{{base}}" is the server's own base
        std::string path;
    };
    // An absent, null or blank value, the plain http address of another host and the ftp address
    // all leave the launcher's own base in use. A value that is taken loses its trailing slashes
    // before the path is added, so /sessions/// becomes /sessions/game-session.
    for (const Case& c : {
             Case{"", "/game-session"},
             Case{R"(,"hytaleSessionUrl":null)", "/game-session"},
             Case{R"(,"hytaleSessionUrl":"   ")", "/game-session"},
             Case{R"(,"hytaleSessionUrl":"http://example.invalid/x")", "/game-session"},
             Case{R"(,"hytaleSessionUrl":"ftp://127.0.0.1/x")", "/game-session"},
             Case{R"(,"hytaleSessionUrl":"{{base}}/sessions///")", "/sessions/game-session"},
             Case{R"(,"hytaleSessionUrl":"{{base}}")", "/game-session"},
         }) {
        SCOPED_TRACE(c.tail);
        config(c.tail);
        // Drops the requests of the case before, so the count of one below belongs to this case
        // alone.
        server->clear_log();
        auto p = plan(hytale_index({"${session_token}"}));
        ASSERT_TRUE(p) << p.error();
        // What the test server hands out when no scenario sets a session.
        EXPECT_THAT(p->args, ElementsAre("st-demo"));
        auto sent = posts();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].path, c.path);
    }
    // The base URL's own trailing slashes go too.
    make_state(server->base_url() + "//");
    config("");
    server->clear_log();
    ASSERT_TRUE(plan(hytale_index({"${session_token}"})));
    ASSERT_EQ(posts().size(), 1u);
    // Had the two extra slashes been kept, the target would begin with three.
    EXPECT_EQ(posts()[0].target, "/game-session");
}

TEST_F(HytalePlan, SessionServiceFailures) {
    struct Case {
        std::string scenario;
        std::string text;  // matched as a regular expression
    };
    // Goes into regular expressions as it stands; it holds no character that would need escaping.
    const std::string unreadable = "ответ сервиса сессий не разобран: ";
    for (
        const Case& c : {
            // The reply's body, no, is not repeated in the error: the pattern fixes the whole
            // text.
            Case{R"({"faults":{"/game-session":{"status":401,"body":"no"}}})",
                 "сервис сессий отказал: HTTP 401 \\(проверьте TARVEX_HYTALE_KEY_FILE на бэкенде\\)"},
            Case{R"({"faults":{"/game-session":{"status":503}}})", "сервис сессий отказал: HTTP 503 .*"},
            Case{R"({"gameSession":{"identityToken":"I"}})",
                 unreadable + "missing field `sessionToken` at line 1 column .*"},
            Case{R"({"gameSession":{"identityToken":"I","sessionToken":null}})",
                 unreadable + "invalid type: null, expected a string.*"},
            Case{R"({"gameSession":{"identityToken":"I","sessionToken":"S","uuid":7}})",
                 unreadable + "invalid type: integer `7`.*"},
            Case{
                R"({"faults":{"/game-session":{"status":200,"body":"{\"identityToken\":\"I\",\"identityToken\":\"J\",\"sessionToken\":\"S\"}"}}})",
                unreadable + "duplicate field `identityToken`.*"},
            Case{R"({"gameSession":["I"]})",
                 unreadable + "invalid length 1, expected struct GameSession with 4 elements.*"},
            Case{R"({"gameSession":["I","S","u","n","x"]})", unreadable + ".+"},
            Case{R"({"gameSession":"text"})",
                 unreadable + "invalid type: string \"text\", expected struct GameSession.*"},
            Case{R"({"faults":{"/game-session":{"status":200,"body":"{\"identityToken\":"}}})",
                 unreadable + "EOF while parsing.*"},
            Case{R"({"faults":{"/game-session":{"cutAfter":10}}})", unreadable + ".+"},
            // A reply past the bound reads the same whether its length was stated or not.
            Case{R"({"faults":{"/game-session":{"extra":{}}}})", unreadable + "response body larger than [0-9]+ bytes"},
            Case{R"({"faults":{"/game-session":{"extra":{"bytes":8388608,"declared":true}}}})",
                 unreadable + "response body larger than [0-9]+ bytes"},
        }) {
        SCOPED_TRACE(c.scenario);
        scenario(c.scenario);
        // One token placeholder is enough to make the plan call the service.
        auto p = plan(hytale_index({"${identity_token}"}));
        ASSERT_FALSE(p);
        // The pattern has to match the whole text, so cases whose ending may vary close with a
        // wildcard.
        EXPECT_THAT(p.error(), ::testing::MatchesRegex(c.text));
        // The access token is sent with the request and must not leak into a text the player may
        // see or copy.
        EXPECT_THAT(p.error(), ::testing::Not(HasSubstr(kToken)));
        // The request comes before the user folder is made, so a refused launch leaves no trace in
        // the instance.
        EXPECT_FALSE(fs::exists(inst() + "/userdata")) << "nothing is prepared after a failed request";
    }
}

TEST_F(HytalePlan, AnUnreachableOrSlowServiceIsUnavailable) {
    scenario(R"({"faults":{"/game-session":{"delayMs":3000}}})");
    core::HttpLimits quick = game_session_limits();
    // The reply is held back for 3000 ms and the client gives up after 300 ms, so the time limit
    // is what ends the call.
    quick.response = core::Millis(300);
    auto slow = plan(hytale_index({"${identity_token}"}), quick);
    ASSERT_FALSE(slow);
    EXPECT_THAT(slow.error(), ::testing::StartsWith("сервис сессий недоступен: "));

    const std::string base = server->base_url();
    server->stop();
    // Nothing answers at this base any more, the configuration included, and the plan still
    // reports the session service as the one out of reach.
    make_state(base);
    auto closed = plan(hytale_index({"${identity_token}"}));
    ASSERT_FALSE(closed);
    EXPECT_THAT(closed.error(), ::testing::StartsWith("сервис сессий недоступен: "));
    // The fixed prefix must be followed by a cause.
    EXPECT_GT(closed.error().size(), std::string("сервис сессий недоступен: ").size());
}

// The cases fix both the texts and the order of the checks: features, then the JRE, then the
// launch block. Rows that break two things at once show which one is reported.
TEST_F(HytalePlan, PlanFailuresAndTheirOrder) {
    struct Case {
        std::string name;
        std::function<void(core::ClientIndex&)> change;
        std::function<void()> lay;
        std::string text;
    };
    const std::string java = d() + "/runtimes/jre17/bin/java";
    // Each row may change the index, the files on disk, or both; a null function means that side
    // stays as it was. The runtime, binary and user folder rows show that each of these paths is
    // checked before use.
    const std::vector<Case> cases{
        {"no launch block", [](core::ClientIndex& i) { i.profile.launch.reset(); }, nullptr,
         "в профиле нет блока запуска нативной игры"},
        {"JRE before the launch block", [](core::ClientIndex& i) { i.profile.launch.reset(); },
         [&] { fs::remove(java); }, "JRE не установлен: " + java + " (сначала sync_and_verify)"},
        {"features before the JRE",
         [](core::ClientIndex& i) {
             // Feature a is on by default and needs b, which is left off. The JRE is removed as
             // well, so getting the feature text proves that features are checked first.
             core::Feature a;
             a.id = "a";
             a.name = "A";
             a.default_on = true;
             a.requires_ids = {"b"};
             core::Feature b;
             b.id = "b";
             b.name = "B";
             i.profile.features = {a, b};
         },
         [&] { fs::remove(java); }, "фича a требует b, которая выключена"},
        {"escaping binary", [](core::ClientIndex& i) { i.profile.launch->binary = "../x.sh"; }, nullptr,
         "небезопасный путь: ../x.sh"},
        {"absolute user folder", [](core::ClientIndex& i) { i.profile.launch->user_dir = "/tmp/elsewhere"; }, nullptr,
         "небезопасный путь: /tmp/elsewhere"},
        {"Minecraft-only name", [](core::ClientIndex& i) { i.profile.launch->args = {"${version_name}"}; }, nullptr,
         "незакрытый плейсхолдер в аргументе: version_name"},
        {"user folder blocked", nullptr, [&] { write_file(inst() + "/userdata", "a file"); },
         "не удалось создать папку instances/hy1/userdata: на этом месте уже есть другой файл или папка"},
        {"unsafe runtime", [](core::ClientIndex& i) { i.profile.runtime = "/opt/jre"; }, nullptr,
         "небезопасный путь: /opt/jre"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty data folder with only the JRE laid down again, so a file
        // left by one row cannot decide the next.
        for (const auto& e : fs::directory_iterator(data.path())) fs::remove_all(e.path());
        install_java();
        server->clear_log();
        // Where a row keeps this argument, a plan that got past its checks would send a request,
        // so an empty log shows that the failure came first.
        auto index = hytale_index({"${identity_token}"});
        if (c.change) c.change(index);
        // Runs after install_java(), because some rows remove the Java file again.
        if (c.lay) c.lay();
        auto p = plan(index);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), c.text);
        // This failure is the exception: the user folder is made only after the session service
        // has answered, so requests have been sent by then.
        if (c.name != "user folder blocked") {
            EXPECT_TRUE(server->requests().empty()) << "no request for a plan that cannot start";
        }
    }
}

TEST_F(HytalePlan, AWindowsStyleGameFolderGivesTheDocumentedTexts) {
    struct Case {
        std::string game, instance;
    };
    // Trailing separators are passed over, then the last component goes together with the
    // separator before it; both slash and backslash count. So D:/GameData/instances/hy1/main//
    // gives D:/GameData/instances/hy1 and /main gives an empty text. With no separator before the
    // last component the text comes back unchanged, which is why main/ keeps its slash.
    for (const Case& c :
         {Case{"D:/GameData/instances/hy1/main", "D:/GameData/instances/hy1"},
          Case{"D:/GameData/instances/hy1/main//", "D:/GameData/instances/hy1"}, Case{"a\\b\\main\\", "a\\b"},
          Case{"/main", ""}, Case{"main", "main"}, Case{"main/", "main/"}, Case{"", ""}}) {
        EXPECT_EQ(instance_folder_text(c.game), c.instance) << c.game;
    }
}

TEST_F(HytalePlan, SavedServersAreMergedOnceAndAnUnusableListIsLeftAlone) {
    auto index = hytale_index({"x"});
    // Taken relative to the instance folder, so the list is expected below profile/data and not
    // below userdata.
    index.profile.launch->user_dir = "profile/data";
    // Addresses are trimmed, so the first is stored as ABC, and a server whose address is blank is
    // left out.
    index.profile.servers = {{"Main", " ABC "}, {"Play", "play.example:25565"}, {"Blank", "  "}};
    ASSERT_TRUE(plan(index));
    const fs::path list = inst() + "/profile/data/ServerList.json";
    // Can be worked out after the plan ran, because the fixture's wall clock stands still.
    const std::string date = core::server_list_date(state->wall_now());
    // Doubled braces are single ones in the result. The first Id is written out while the second
    // comes from server_entry_id, so one entry is held against a fixed value.
    EXPECT_EQ(read_file_text(list), fmt::format(R"({{
  "SavedServers": [
    {{
      "Address": "ABC",
      "DateSaved": "{0}",
      "Id": "ba7816bf-8f01-4fea-8141-40de5dae2223",
      "Name": "Main"
    }},
    {{
      "Address": "play.example:25565",
      "DateSaved": "{0}",
      "Id": "{1}",
      "Name": "Play"
    }}
  ]
}})",
                                                date, core::server_entry_id("play.example:25565")));
    EXPECT_THAT(date,
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.0000000\\+00:00"));
    EXPECT_FALSE(fs::exists(inst() + "/profile/data/ServerList.json.tmp"));
    // Sets a time in the past, so that a rewrite with the very same bytes would still show as a
    // new time.
    set_mtime_ms(list, 1'500'000'000'000);
    const std::string bytes = read_file_text(list);
    ASSERT_TRUE(plan(index));
    EXPECT_EQ(read_file_text(list), bytes);
    // The time set above in nanoseconds: 1'500'000'000'000 ms times 1'000'000.
    EXPECT_EQ(mtime_ns(list), 1'500'000'000'000'000'000ull);

    // Kept members and numbers, an address already there in other case.
    write_file(list, R"({"zeta":1.50,"SavedServers":[{"Address":"abc","Port":-0},7],"alpha":{"b":1,"a":2}})");
    // The first address is already listed, so its entry stays as it is and gains no Name, Id or
    // DateSaved. The second is appended after the last element.
    index.profile.servers = {{"Main", "abc"}, {"New", "new.example"}};
    ASSERT_TRUE(plan(index));
    // Members come out sorted at each level, with upper case before lower case, while array order
    // is kept. The 7, which is no server entry, stays in place, and -0 and 1.50 keep their
    // spelling.
    EXPECT_EQ(read_file_text(list), fmt::format(R"({{
  "SavedServers": [
    {{
      "Address": "abc",
      "Port": -0
    }},
    7,
    {{
      "Address": "new.example",
      "DateSaved": "{}",
      "Id": "{}",
      "Name": "New"
    }}
  ],
  "alpha": {{
    "a": 2,
    "b": 1
  }},
  "zeta": 1.50
}})",
                                                date, core::server_entry_id("new.example")));

    write_file(list, "not json {");
    // A list that cannot be parsed does not stop the launch; the new servers are just not saved.
    ASSERT_TRUE(plan(index));
    EXPECT_EQ(read_file_text(list), "not json {");
    // No servers: the list is neither read nor written.
    fs::remove(list);
    index.profile.servers.clear();
    ASSERT_TRUE(plan(index));
    EXPECT_FALSE(fs::exists(list));
}

TEST_F(HytalePlan, ModsAreMirroredIntoTheUserFolder) {
    const fs::path src = inst() + "/main/mods";
    const fs::path dst = inst() + "/userdata/Mods";
    write_file(src / "a.jar", "aaaa");
    write_file(src / "b.jar", "bbbbbb");
    fs::create_directories(src / "sub");
    // Only the top level is mirrored, so this file and its folder must not turn up in the target.
    write_file(src / "sub/deep.jar", "no");
    set_mtime_ms(src / "a.jar", 1'600'000'000'123);
    set_mtime_ms(src / "b.jar", 1'600'000'111'456);
    write_file(dst / "a.jar", "AAAA");  // same size and time: counts as the same file
    // The contents differ only in case, so the text read back later tells whether the file was
    // copied over.
    set_mtime_ms(dst / "a.jar", 1'600'000'000'123);
    // Has no counterpart in the source, so the mirror removes it.
    write_file(dst / "old.jar", "old");
    fs::create_directories(dst / "folder");
    write_file(dst / "folder/inside.jar", "stays");

    ASSERT_TRUE(plan(hytale_index({"x"})));
    EXPECT_EQ(read_file_text(dst / "a.jar"), "AAAA");
    EXPECT_EQ(read_file_text(dst / "b.jar"), "bbbbbb");
    // The copy takes over the source's time to the millisecond. Without that, the comparison by
    // size and time would find a difference on the next launch and copy the file again.
    EXPECT_EQ(mtime_ns(dst / "b.jar") / 1'000'000, 1'600'000'111'456ull);
    EXPECT_FALSE(fs::exists(dst / "old.jar"));
    EXPECT_FALSE(fs::exists(dst / "sub"));
    EXPECT_EQ(read_file_text(dst / "folder/inside.jar"), "stays");

    const auto before = top_files_at(dst);
    ASSERT_TRUE(plan(hytale_index({"x"})));
    // A second launch leaves the same names, sizes and times behind.
    EXPECT_EQ(top_files_at(dst), before);

    // Without a mods source every top-level file of the target goes, folders stay.
    fs::remove_all(src);
    ASSERT_TRUE(plan(hytale_index({"x"})));
    EXPECT_TRUE(top_files_at(dst).empty());
    EXPECT_TRUE(fs::exists(dst / "folder/inside.jar"));
    // And a missing target is not made for nothing.
    fs::remove_all(dst);
    ASSERT_TRUE(plan(hytale_index({"x"})));
    EXPECT_FALSE(fs::exists(dst));
}

// Links where the launch expects the user folder or its Mods folder are
// removed as links and replaced by real folders: their targets, outside the
// data folder, keep every file.
TEST_F(HytalePlan, LinksAtTheUserFoldersAreReplacedAndTheirTargetsKept) {
    struct Case {
        const char* linked;  // below the instance folder
    };
    // In the first case only the inner folder is a link; in the second the user folder itself is,
    // so Mods and the server list would both end up in the outside folder.
    for (const Case& c : {Case{"userdata/Mods"}, Case{"userdata"}}) {
        TempDir outside;
        write_file(outside / "precious-save.dat", "the player's save");
        write_file(outside / "other-mod.jar", "another mod");
        std::error_code ec;
        // Clears the folders left by the case before. If a link stands here, remove_all takes away
        // the link and not what it points to.
        fs::remove_all(inst() + "/userdata", ec);
        // The link needs a real parent: userdata in the first case, the instance folder in the
        // second.
        fs::create_directories(fs::path(inst() + "/" + c.linked).parent_path());
        fs::create_directory_symlink(outside.path(), inst() + "/" + c.linked);
        write_file(inst() + "/main/mods/a.jar", "aaaa");
        auto index = hytale_index({"x"});
        // Gives the plan a server list to write, so the test covers a second way in which files
        // could land behind the link.
        index.profile.servers = {{"Main", "play.example"}};
        ASSERT_TRUE(plan(index)) << c.linked;
        EXPECT_EQ(read_file_text(outside / "precious-save.dat"), "the player's save") << c.linked;
        EXPECT_EQ(read_file_text(outside / "other-mod.jar"), "another mod") << c.linked;
        EXPECT_FALSE(fs::exists(outside / "a.jar")) << c.linked;
        EXPECT_FALSE(fs::exists(outside / "ServerList.json")) << c.linked;
        EXPECT_FALSE(fs::exists(outside / "Mods")) << c.linked;
        // symlink_status does not follow links, so a link to a folder would fail this check where
        // plain is_directory would accept it.
        for (const char* folder : {"userdata", "userdata/Mods"})
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(inst() + "/" + folder))) << c.linked << ": " << folder;
        EXPECT_EQ(read_file_text(inst() + "/userdata/Mods/a.jar"), "aaaa") << c.linked;
        EXPECT_TRUE(fs::exists(inst() + "/userdata/ServerList.json")) << c.linked;
    }
}

// The mods come from the game folder itself: a link standing at its mods
// folder leads elsewhere, and nothing is read through it.
TEST_F(HytalePlan, AGameModsFolderThatIsALinkIsNeverCopiedFrom) {
    TempDir outside;
    write_file(outside / "outside-mod.jar", "not the game's");
    std::error_code ec;
    fs::remove_all(inst() + "/main/mods", ec);
    fs::create_directories(inst() + "/main");
    fs::create_directory_symlink(outside.path(), inst() + "/main/mods");
    // The link does not make the plan fail; the launch goes on without those mods.
    ASSERT_TRUE(plan(hytale_index({"x"})));
    EXPECT_FALSE(fs::exists(inst() + "/userdata/Mods/outside-mod.jar"));
    EXPECT_EQ(read_file_text(outside / "outside-mod.jar"), "not the game's");
}

TEST(TopFiles, RegularFilesOnlyWithSizeAndMillisecondTimes) {
    TempDir dir;
    write_file(dir / "f.jar", "12345");
    set_mtime_ms(dir / "f.jar", 1'234'567'890'987);
    write_file(dir / "old.jar", "x");
    // Five seconds before the epoch; the listing reports such a time as 0.
    set_mtime_ms(dir / "old.jar", -5'000);
    fs::create_directories(dir / "folder");
    // Leads to a regular file and is still left out, since the entry itself is a link.
    fs::create_symlink(dir / "f.jar", dir / "link.jar");
    // The byte 0xff cannot occur in UTF-8, and a file with such a name is left out of the listing.
    write_file(dir / std::string("bad\xff.jar"), "x");
    auto files = top_files_at(dir.path());
    // A folder is listed in no fixed order, so the result is sorted by name before it is compared.
    std::sort(files.begin(), files.end(), [](const TopFile& a, const TopFile& b) { return a.name < b.name; });
    EXPECT_EQ(files, (std::vector<TopFile>{{"f.jar", 5, 1'234'567'890'987}, {"old.jar", 1, 0}}));
    EXPECT_TRUE(top_files_at(dir / "missing").empty());
}

TEST(MirrorMods, ALinkInTheTargetIsReplacedNotWrittenThrough) {
    TempDir src, dst, outside;
    write_file(src / "m.jar", "new");
    write_file(outside / "victim.jar", "precious");
    fs::create_symlink(outside / "victim.jar", dst / "m.jar");
    // mirror_mods takes an opened root and a path below it, so the roots are the parents of the
    // temporary folders and the folder names are passed separately.
    auto game = core::Root::open(src.path().parent_path());
    auto user = core::Root::open(dst.path().parent_path());
    ASSERT_TRUE(game && user);
    mirror_mods(*game, core::checked_relative_path(src.path().filename().string()).value(), *user,
                dst.path().filename().string());
    // Opening the target name for writing would have followed the link and overwritten this file;
    // instead the link gives way to a regular file.
    EXPECT_EQ(read_file_text(outside / "victim.jar"), "precious");
    EXPECT_FALSE(fs::is_symlink(dst / "m.jar"));
    EXPECT_EQ(read_file_text(dst / "m.jar"), "new");
}

TEST(GameSessionReply, Readings) {
    struct Case {
        std::string text;
        // No value means that the text has to be refused.
        std::optional<GameSession> want;
    };
    // Both tokens are required, while uuid and name may be absent and then read as empty. A null
    // name is refused all the same, and so are a repeated member, a fifth array element and
    // anything after the closing brace.
    for (const Case& c : {
             Case{R"({"identityToken":"i","sessionToken":"s","uuid":"u","name":"n"})", GameSession{"i", "s", "u", "n"}},
             Case{R"({"identityToken":"i","sessionToken":"s","other":{"deep":[1,2]}})", GameSession{"i", "s", "", ""}},
             Case{R"(["i","s"])", GameSession{"i", "s", "", ""}},
             Case{R"(["i","s","u","n"])", GameSession{"i", "s", "u", "n"}},
             Case{R"(["i","s","u","n","x"])", std::nullopt},
             Case{R"(["i"])", std::nullopt},
             Case{R"({"identityToken":"i","sessionToken":"s","name":null})", std::nullopt},
             Case{R"({"identityToken":"i","sessionToken":"s","uuid":"a","uuid":"b"})", std::nullopt},
             Case{R"({"identityToken":"i","sessionToken":5})", std::nullopt},
             Case{R"({"identityToken":"i","sessionToken":"s"} x)", std::nullopt},
             Case{R"(null)", std::nullopt},
         }) {
        auto r = parse_game_session(c.text);
        // A refused text turns into an empty optional, so one comparison serves both outcomes; the
        // parser's error is added to the message only when the check fails.
        EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.want) << c.text << (r ? "" : " " + r.error().text());
    }
}

}  // namespace
}  // namespace orvalis::app::test
