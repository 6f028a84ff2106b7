// prepare_launch and the Minecraft plan against a hand-laid installation.

#include "game/launch_fixture.hpp"
#include "minecraft/minecraft_plan.hpp"

#include "errors/os_error.hpp"
#include "testing/core_error.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <cerrno>
#include <set>

namespace orvalis::app::test {
namespace {

using orvalis::testing::ArchiveItem;
using orvalis::testing::read_file_text;
using orvalis::testing::write_file;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// An allow rule bound to one system name, with the second OS condition left unset. A library whose
// only rule is this one is left out of the plan on other systems.
core::Rule only_on(std::string os) {
    return core::Rule{core::RuleAction::Allow, core::OsRule{std::move(os), std::nullopt}};
}

// The path doubles as the name, so the name has to be copied before the path is moved from.
core::Library library(std::string path, std::vector<core::Rule> rules = {}) {
    core::Library l;
    l.name = path;
    l.path = std::move(path);
    l.rules = std::move(rules);
    return l;
}

// A client whose version has no arguments block, one plain library, a
// Linux-only natives library, a Windows-only library, a guard and one
// default-on feature with JVM and game arguments and a class-path entry.
core::ClientIndex minecraft_index() {
    core::ClientIndex index;
    index.format_version = 1;
    index.client_id = "mc1";
    index.profile.name = "Classic";
    index.profile.runtime = "jre17";
    // Default, minimum and maximum heap in megabytes. The minimum also becomes -Xms, as the memory
    // test shows.
    index.profile.jvm.memory = {2048, 1024, 8192};
    // The placeholder here must come out unchanged, because profile JVM arguments are not
    // substituted; the same placeholder in the game arguments below becomes the player name.
    index.profile.jvm.args = {"-XX:+UseG1GC", "-Dkept=${auth_player_name}"};
    index.profile.game_args = {"--server", "${auth_player_name}@play"};
    core::Feature shaders;
    shaders.id = "shaders";
    shaders.name = "Shaders";
    // Being on by default puts the feature's three actions into the plan without any choice by the
    // player.
    shaders.default_on = true;
    shaders.actions = {{core::FeatureActionKind::JvmArgs, {"-Dshaders=on"}},
                       {core::FeatureActionKind::GameArgs, {"--shaders", "${auth_uuid}"}},
                       {core::FeatureActionKind::Classpath, {"mods/shader.jar"}}};
    index.profile.features = {shaders};
    core::VersionBlock v;
    v.id = "1.12.2";
    // Deliberately different from the jre17 runtime above: the plan reports 8 as the major version
    // but takes the java binary from the runtime folder, so a mix-up of the two sources would
    // show.
    v.java_major = 8;
    v.main_class = "net.minecraft.launchwrapper.Launch";
    v.client_jar.path = "versions/1.12.2/1.12.2.jar";
    v.asset_index.id = "1.12";
    // The double space, the tab and the trailing space check that splitting treats a run of
    // whitespace as one separator and yields no empty arguments.
    v.minecraft_arguments =
        "--username ${auth_player_name}  --version ${version_name}\t--accessToken ${auth_access_token} "
        "--gameDir ${game_directory} --assetsDir ${assets_root} ";
    core::Library natives = library("libraries/lwjgl/lwjgl-natives-linux.jar", {only_on("linux")});
    // Two kinds of exclusion: a folder prefix ending in a slash and a plain file name. The archive
    // laid in SetUp has an entry for each, plus notes.txtx, which must survive because the plain
    // name has to match whole.
    natives.natives = core::Natives{"natives-linux", {"skipdir/", "notes.txt"}};
    // Order matters to the tests below: index 0 is the plain library whose path gets replaced, and
    // index 1 is the natives library that one test erases. The Windows jar is never laid on disk.
    v.libraries = {library("libraries/com/a/a.jar"), natives, library("libraries/win/only.jar", {only_on("windows")})};
    index.version = v;
    index.guard = core::FileRef{"guard/guard.jar", "", 0};
    return index;
}

class PrepareLaunch : public InstalledClient {
protected:
    // Lays a complete installation that can be planned, but signs nobody in; each test does that
    // itself. The failure table calls this again after emptying the data folder, so it must work
    // more than once per test.
    void SetUp() override {
        InstalledClient::SetUp();
        install_java();
        install_manifest(minecraft_index(), "mc1");
        // Covers the extraction rules in one archive: a folder entry, a nested file that must land
        // without its folders, a META-INF entry that is dropped though no exclusion names it, two
        // excluded entries, and a near match that stays.
        zip("libraries/lwjgl/lwjgl-natives-linux.jar",
            {ArchiveItem::folder("linux/"), ArchiveItem::file("linux/x64/liblwjgl.so", "lwjgl"),
             ArchiveItem::file("META-INF/MANIFEST.MF", "m"), ArchiveItem::file("skipdir/a.so", "x"),
             ArchiveItem::file("notes.txt", "n"), ArchiveItem::file("notes.txtx", "kept")});
        pin_agent("agents/authagent.jar", "agent");
        // A leftover that a successful extraction must clear away, and that must stay when the
        // client has no natives.
        write_file(natives() / "old.so", "from an earlier version");
    }

    fs::path natives() const { return data / "instances/mc1/main/natives"; }

    // Passing nullopt leaves memoryMb out of the request altogether, which lets the settings or
    // the profile decide. The default of 4096 lies inside the profile's 1024 to 8192 range, so it
    // passes through unbounded.
    CommandResult prepare(std::string_view id = "mc1", std::optional<std::uint32_t> mb = 4096) {
        json::Map args{{"clientId", id}};
        if (mb) args.set("memoryMb", *mb);
        return call("prepare_launch", args);
    }

    // Copies a JSON array of strings into a vector so that gmock can compare it element by
    // element.
    static std::vector<std::string> texts(const json::Value& v) {
        std::vector<std::string> out;
        for (const json::Value& item : v.as_array()) out.push_back(item.as_string());
        return out;
    }
};

TEST_F(PrepareLaunch, ThePlanOfAClientWithoutArgumentsBlock) {
    sign_in();
    auto r = prepare();
    ASSERT_TRUE(r) << r.error();
    const json::Object& o = r->as_object();
    // Collected in iteration order, so the check below fixes the order of the reply's keys as well
    // as their names.
    std::vector<std::string> names;
    for (const auto& [k, v] : o) names.push_back(k);
    EXPECT_THAT(names, ElementsAre("javaBin", "javaMajor", "jvmArgs", "classpath", "mainClass", "gameArgs", "gameDir",
                                   "nativesDir"));
    const std::string game = d() + "/instances/mc1/main";
    EXPECT_EQ(o.find("javaBin")->as_string(), d() + "/runtimes/jre17/bin/java");
    EXPECT_EQ(o.find("javaMajor")->as_number().token, "8");
    // Libraries come first in index order, then feature entries, then the client jar. The feature
    // entry resolves below the game folder, the others below the data folder. The natives jar
    // stays on the class path, while the Windows library is filtered out.
    const std::vector<std::string> cp{d() + "/libraries/com/a/a.jar", d() + "/libraries/lwjgl/lwjgl-natives-linux.jar",
                                      game + "/mods/shader.jar", d() + "/versions/1.12.2/1.12.2.jar"};
    EXPECT_THAT(texts(*o.find("classpath")), ElementsAreArray(cp));
    // The whole list is compared because order counts. Fixed properties come first, then the heap
    // limits, profile arguments, feature arguments, the guard agent, the class path and last the
    // authentication agent with its API address.
    EXPECT_THAT(texts(*o.find("jvmArgs")),
                ElementsAre("-Djava.library.path=" + game + "/natives", "-Dminecraft.launcher.brand=tarvex",
                            "-Dminecraft.launcher.version=0.3.1", "-Dfile.encoding=UTF-8",
                            "-Dsun.stdout.encoding=UTF-8", "-Dsun.stderr.encoding=UTF-8", "-Dstdout.encoding=UTF-8",
                            "-Dstderr.encoding=UTF-8", "-Dterminal.ansi=true", "-Xms1024M", "-Xmx4096M", "-XX:+UseG1GC",
                            "-Dkept=${auth_player_name}", "-Dshaders=on", "-javaagent:" + d() + "/guard/guard.jar",
                            "-cp", fmt::format("{}", fmt::join(cp, ":")),
                            "-javaagent:" + d() + "/agents/authagent.jar=http://127.0.0.1:9/api/v1/yggdrasil"));
    EXPECT_EQ(o.find("mainClass")->as_string(), "net.minecraft.launchwrapper.Launch");
    // The profile's "${auth_player_name}@play" becomes "Steve@play", while the feature's
    // "${auth_uuid}" stays literal: feature arguments are added without substitution. The access
    // token is already masked in this reply.
    EXPECT_THAT(texts(*o.find("gameArgs")),
                ElementsAre("--username", "Steve", "--version", "1.12.2", "--accessToken", "***", "--gameDir", game,
                            "--assetsDir", d() + "/assets", "--server", "Steve@play", "--shaders", "${auth_uuid}"));
    EXPECT_EQ(o.find("gameDir")->as_string(), game);
    EXPECT_EQ(o.find("nativesDir")->as_string(), game + "/natives");
    EXPECT_EQ(compact(r).find(kToken), std::string::npos) << "the reply never carries the token";
}

TEST_F(PrepareLaunch, TheNativesFolderHoldsExactlyTheFlattenedFiles) {
    sign_in();
    ASSERT_TRUE(prepare()) << compact(prepare());
    std::set<std::string> names;
    // Walks recursively so that a surviving subfolder such as linux/x64 would appear as an extra
    // name and fail the comparison.
    for (const auto& e : fs::recursive_directory_iterator(natives()))
        names.insert(fs::relative(e.path(), natives()).string());
    // Of the five file entries only two remain, and old.so from SetUp is gone, so the folder is
    // emptied before it is filled.
    EXPECT_EQ(names, (std::set<std::string>{"liblwjgl.so", "notes.txtx"}));
    EXPECT_EQ(read_file_text(natives() / "liblwjgl.so"), "lwjgl");
}

TEST_F(PrepareLaunch, MemoryFromTheArgumentTheSettingsOrTheProfileDefault) {
    sign_in();
    struct Case {
        std::string settings;  // config/settings.json, empty: none
        std::optional<std::uint32_t> requested;
        std::string xms, xmx;
    };
    // The rows fix the order of precedence: request, then the client's own setting, then the
    // general default, then the profile. For example, a request of 5120 beats a stored 3072, and a
    // setting for another client is ignored in favour of 6144.
    for (const Case& c : {
             Case{"", std::nullopt, "-Xms1024M", "-Xmx2048M"},  // profile default
             Case{"", 100, "-Xms1024M", "-Xmx1024M"},           // bounded by minMb
             Case{"", 100000, "-Xms1024M", "-Xmx8192M"},        // bounded by maxMb
             Case{R"({"memoryMb":{"mc1":3072}})", std::nullopt, "-Xms1024M", "-Xmx3072M"},
             Case{R"({"memoryMb":{"other":3072},"defaultMemoryMb":6144})", std::nullopt, "-Xms1024M", "-Xmx6144M"},
             Case{R"({"memoryMb":{"mc1":3072}})", 5120, "-Xms1024M", "-Xmx5120M"},
         }) {
        SCOPED_TRACE(c.settings + " / " + (c.requested ? std::to_string(*c.requested) : "none"));
        // Without this, a row that wants no settings file would read the one written by the row
        // before it.
        fs::remove(data / "config/settings.json");
        if (!c.settings.empty()) write_file(data / "config/settings.json", c.settings);
        auto r = prepare("mc1", c.requested);
        ASSERT_TRUE(r) << r.error();
        auto jvm = texts(*r->get("jvmArgs"));
        // Nine fixed properties fill indexes 0 to 8, so the heap limits sit at 9 and 10. Adding or
        // removing a fixed property means changing both indexes.
        EXPECT_EQ(jvm[9], c.xms);
        EXPECT_EQ(jvm[10], c.xmx);
    }
}

TEST_F(PrepareLaunch, AgentChoiceAndTheApiBase) {
    sign_in();
    struct Case {
        std::string pinned;  // the agent the configuration pins; empty: none
        bool authagent, injector;
        std::string base;
        std::string last;  // expected last JVM argument; empty: the class path
    };
    // A pinned jar runs only if it is present as a regular file under one of the two known names.
    // The base addresses end in no, one or three slashes, and the agent argument must come out the
    // same, with a single slash before the API path.
    for (const Case& c : {
             Case{"agents/authagent.jar", true, true, "http://127.0.0.1:9/",
                  "-javaagent:{d}/agents/authagent.jar=http://127.0.0.1:9/api/v1/yggdrasil"},
             Case{"agents/authlib-injector.jar", false, true, "http://127.0.0.1:9///",
                  "-javaagent:{d}/agents/authlib-injector.jar=http://127.0.0.1:9/api/v1/yggdrasil"},
             // A jar no configuration pins never runs, whatever its name.
             Case{"agents/authlib-injector.jar", true, false, "http://127.0.0.1:9", ""},
             Case{"", true, true, "http://127.0.0.1:9", ""},
             // Only the two names a launch looks for.
             Case{"agents/other.jar", true, true, "http://127.0.0.1:9", ""},
             Case{"agents/authagent.jar", false, false, "http://127.0.0.1:9", ""},
         }) {
        SCOPED_TRACE(c.pinned + " " + c.base);
        // Clears the jars and the pin, including those from SetUp, so that each row depends only
        // on what it lays itself.
        fs::remove_all(data / "agents");
        fs::remove(data / kAgentPinPath);
        if (c.authagent) write_file(data / "agents/authagent.jar", "a");
        else fs::create_directories(data / "agents/authagent.jar");  // a folder does not count
        if (c.injector) write_file(data / "agents/authlib-injector.jar", "i");
        write_file(data / "agents/other.jar", "o");
        // Must equal the bytes written above for the pinned file, so the digest matches and a
        // refusal in a row cannot be blamed on different content.
        const std::string pinned_bytes = c.pinned == "agents/authagent.jar" ? "a"
                                         : c.pinned == "agents/other.jar"   ? "o"
                                                                            : "i";
        if (!c.pinned.empty()) pin_agent_digest(c.pinned, core::sha256_hex(pinned_bytes));
        state->set_base_url(c.base);
        auto r = prepare();
        ASSERT_TRUE(r) << r.error();
        auto jvm = texts(*r->get("jvmArgs"));
        if (c.last.empty()) {
            // With no agent appended, the class path is the last argument and its flag the one
            // before.
            EXPECT_EQ(jvm[jvm.size() - 2], "-cp");
            // Looks only below the agents folder, since the guard adds a -javaagent argument of
            // its own that must not fail this check.
            for (const auto& a : jvm) EXPECT_FALSE(a.starts_with("-javaagent:" + d() + "/agents")) << a;
        } else {
            std::string want = c.last;
            // The data folder is known only at run time, so the table holds a three-character
            // marker that is replaced here.
            want.replace(want.find("{d}"), 3, d());
            EXPECT_EQ(jvm.back(), want);
            // The agent follows the class path, which moves the flag from second to third place
            // from the end.
            EXPECT_EQ(jvm[jvm.size() - 3], "-cp");
        }
    }
}

// An agent jar that is a link, or reached through a link at `agents`, is no
// agent, even when its target has the pinned content: whoever owns the
// target could change what the game runs.
TEST_F(PrepareLaunch, AnAgentThatIsALinkIsNeverRun) {
    sign_in();
    orvalis::testing::TempDir outside;
    write_file(outside / "agent.jar", "agent");
    write_file(outside / "agents/authagent.jar", "agent");
    // First the jar itself is a link inside a real folder, then the folder is the link and the jar
    // behind it is a regular file. Checking only the last path component would miss the second
    // form.
    for (const bool folder_linked : {false, true}) {
        // On a link this removes the link itself and does not follow it, so the outside folder is
        // left alone.
        fs::remove_all(data / "agents");
        if (folder_linked) {
            fs::create_directory_symlink(outside / "agents", data / "agents");
        } else {
            fs::create_directories(data / "agents");
            fs::create_symlink(outside / "agent.jar", data / "agents/authagent.jar");
            fs::create_symlink(outside / "agent.jar", data / "agents/authlib-injector.jar");
        }
        auto r = prepare();
        ASSERT_TRUE(r) << r.error();
        // The plan still succeeds without the agent. The guard jar lies in its own folder, so its
        // argument does not match this search.
        for (const auto& a : texts(*r->get("jvmArgs"))) EXPECT_FALSE(a.find("/agents/") != std::string::npos) << a;
    }
}

TEST_F(PrepareLaunch, NoNativesLibraryLeavesTheFolderAloneAndAnswersNull) {
    sign_in();
    auto index = minecraft_index();
    // Index 1 is the natives library. The manifest has to be installed again, because the command
    // reads the one on disk and not this object.
    index.version->libraries.erase(index.version->libraries.begin() + 1);
    install_manifest(index, "mc1");
    auto r = prepare();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->get("nativesDir")->is_null());
    EXPECT_EQ(read_file_text(natives() / "old.so"), "from an earlier version");
    // The library path property is passed even though the reply gives no natives folder.
    EXPECT_EQ(texts(*r->get("jvmArgs"))[0], "-Djava.library.path=" + d() + "/instances/mc1/main/natives");
}

TEST_F(PrepareLaunch, TheRealTokenReachesThePlanOnly) {
    auto index = minecraft_index();
    // Calls the planner directly with a session, bypassing the command, to see the plan before
    // masking. The game needs the real token there; masking happens only when the plan is turned
    // into JSON.
    auto plan = minecraft_plan(*state, index, "mc1", 4096, signed_in_session());
    ASSERT_TRUE(plan) << core::error_text(plan.error());
    EXPECT_THAT(plan->game_args, ::testing::Contains(std::string(kToken)));
    const std::string masked = json::write_compact(plan_json(*plan, kToken));
    EXPECT_EQ(masked.find(kToken), std::string::npos);
    EXPECT_NE(masked.find(R"("--accessToken","***")"), std::string::npos);
    // Every occurrence goes, also inside a longer argument; no secret, no change.
    core::JvmPlan p;
    // The token appears twice inside one argument, so replacing only whole arguments or only the
    // first match would fail. The text around it must be kept.
    p.game_args = {"a" + std::string(kToken) + "b" + std::string(kToken), "x"};
    EXPECT_EQ(json::write_compact(*plan_json(p, kToken).get("gameArgs")), R"(["a***b***","x"])");
    EXPECT_EQ(json::write_compact(*plan_json(p, "").get("gameArgs")),
              json::write_compact(json::Array{p.game_args[0], "x"}));
}

TEST_F(PrepareLaunch, RefusalsBeforeThePlan) {
    // Signed out, with a valid manifest.
    EXPECT_EQ(compact(prepare()), "error: нужен вход для запуска игры");
    sign_in();
    struct Case {
        std::string id;
        std::string text;
    };
    // The ids cover a path step, a dot, a quote and a length of 65. The quote must appear escaped
    // in the message, and the refused id is quoted back in full.
    for (const Case& c : {Case{"../mc1", R"(недопустимый id клиента: "../mc1" (разрешены A-Za-z0-9_-))"},
                          Case{"a.b", R"(недопустимый id клиента: "a.b" (разрешены A-Za-z0-9_-))"},
                          Case{"a\"b", R"(недопустимый id клиента: "a\"b" (разрешены A-Za-z0-9_-))"},
                          Case{std::string(65, 'a'),
                               "недопустимый id клиента: \"" + std::string(65, 'a') + "\" (разрешены A-Za-z0-9_-)"}}) {
        EXPECT_EQ(compact(prepare(c.id)), "error: " + c.text);
    }
    auto missing = prepare("nothere");
    ASSERT_FALSE(missing);
    // Only the beginning is compared, because the text after the bracket is the underlying cause.
    EXPECT_THAT(missing.error(), ::testing::StartsWith("нет manifest.json — сначала sync_and_verify ("));
    // A manifest that exists but is cut short must report the parse error, not the advice to sync
    // first.
    write_file(data / "instances/broken/manifest.json", "{");
    auto broken = prepare("broken");
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error(), ::testing::HasSubstr("EOF while parsing"));
}

TEST_F(PrepareLaunch, FailuresOfThePlanWithTheirTexts) {
    sign_in();
    const std::string java = d() + "/runtimes/jre17/bin/java";
    struct Case {
        std::string name;
        // Edits the index before it is installed, while the next member alters files afterwards.
        // Either may be empty, and the loop checks before calling.
        std::function<void(core::ClientIndex&)> change;
        std::function<void()> lay;
        std::string text;  // a trailing '*' compares the beginning only
    };
    const std::vector<Case> cases{
        {"no java", nullptr, [&] { fs::remove(java); }, "JRE не установлен: " + java + " (сначала sync_and_verify)"},
        {"java is a folder", nullptr,
         [&] {
             // The file has to go before a folder can take its name. The expected text equals that
             // of a missing binary, so mere existence of the path is not enough.
             fs::remove(java);
             fs::create_directories(java);
         },
         "JRE не установлен: " + java + " (сначала sync_and_verify)"},
        {"other runtime", [](core::ClientIndex& i) { i.profile.runtime = "jre21"; }, nullptr,
         "JRE не установлен: " + d() + "/runtimes/jre21/bin/java (сначала sync_and_verify)"},
        {"unsafe runtime", [](core::ClientIndex& i) { i.profile.runtime = "../jre17"; }, nullptr,
         "небезопасный путь: ../jre17"},
        {"no version block",
         [](core::ClientIndex& i) {
             i.version.reset();
             i.profile.game = core::Game::Hytale;
         },
         nullptr, "в индексе нет блока версии: сборка не для JVM"},
        {"unclosed", [](core::ClientIndex& i) { i.profile.game_args = {"--x=${auth_uuid"}; }, nullptr,
         "незакрытый плейсхолдер в аргументе: --x=${auth_uuid"},
        {"unknown name", [](core::ClientIndex& i) { i.profile.game_args = {"--x=${identity_token}"}; }, nullptr,
         "незакрытый плейсхолдер в аргументе: identity_token"},
        {"conflicting features",
         [](core::ClientIndex& i) {
             // Both features are on by default and only this one names the conflict, so a
             // one-sided declaration has to be enough to refuse the plan.
             core::Feature other;
             other.id = "fast";
             other.name = "Fast";
             other.default_on = true;
             other.conflicts = {"shaders"};
             i.profile.features.push_back(other);
         },
         nullptr, "фичи * и * конфликтуют"},
        {"unsafe library", [](core::ClientIndex& i) { i.version->libraries[0].path = "../outside.jar"; }, nullptr,
         "небезопасный путь: ../outside.jar"},
        {"unsafe client jar", [](core::ClientIndex& i) { i.version->client_jar.path = "/etc/client.jar"; }, nullptr,
         "небезопасный путь: /etc/client.jar"},
        {"unsafe guard", [](core::ClientIndex& i) { i.guard->path = "guard/../../g.jar"; }, nullptr,
         "небезопасный путь: guard/../../g.jar"},
        {"unsafe feature class path",
         [](core::ClientIndex& i) { i.profile.features[0].actions[2].items = {"mods\\x.jar"}; }, nullptr,
         "небезопасный путь: mods\\x.jar"},
        {"missing natives jar", nullptr, [&] { fs::remove(data / "libraries/lwjgl/lwjgl-natives-linux.jar"); },
         "natives: io: " + core::os_error_text(ENOENT)},
        {"damaged natives jar", nullptr,
         [&] { write_file(data / "libraries/lwjgl/lwjgl-natives-linux.jar", "PK nope"); },
         "natives: архив natives повреждён: *"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the data folder but keeps the folder itself, so that damage done by one row,
        // such as a removed java binary, cannot cause the failure of the next.
        for (const auto& e : fs::directory_iterator(data.path())) fs::remove_all(e.path());
        SetUp();
        sign_in();
        auto index = minecraft_index();
        if (c.change) c.change(index);
        // Installed after the index edits and before the file changes, so that the latter act on a
        // finished installation.
        install_manifest(index, "mc1");
        if (c.lay) c.lay();
        auto r = prepare();
        ASSERT_FALSE(r);
        if (c.text.find('*') != std::string::npos) {
            // Builds a pattern in which each '*' stands for at least one character and the whole
            // message must match. Other characters are copied unescaped, so starred texts must
            // hold no regex metacharacters.
            EXPECT_THAT(r.error(), ::testing::MatchesRegex([&] {
                            std::string re;
                            for (char ch : c.text) re += ch == '*' ? std::string(".+") : std::string(1, ch);
                            return re;
                        }()))
                << r.error();
        } else {
            EXPECT_EQ(r.error(), c.text);
        }
    }
}

TEST_F(PrepareLaunch, AnEscapingNativesEntryIsRefusedAndNothingLandsOutside) {
    sign_in();
    // Replaces the jar from SetUp. A harmless entry comes first, so the refusal must also work
    // when the offending entry is not the first one.
    zip("libraries/lwjgl/lwjgl-natives-linux.jar",
        {ArchiveItem::file("good.so", "g"), ArchiveItem::file("../evil.so", "evil")});
    auto r = prepare();
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error(),
        "natives: архив natives повреждён: небезопасный путь в libraries/lwjgl/lwjgl-natives-linux.jar: ../evil.so");
    // The place the entry would reach if its name were joined to the natives folder as it stands.
    // The walk below then searches the rest of the data folder.
    EXPECT_FALSE(fs::exists(data / "instances/mc1/main/evil.so"));
    for (const auto& e : fs::recursive_directory_iterator(data.path()))
        EXPECT_NE(e.path().filename(), "evil.so") << e.path();
}

// A link at `instances` or at the game folder refuses the plan and the
// launch with the place named: no argument file with the token, no natives
// and no game start lands behind it.
TEST_F(PrepareLaunch, ALinkAtTheGameFolderOrAtInstancesRefusesTheLaunch) {
    sign_in();
    // A client without natives: no natives step stands between the plan and the start.
    core::ClientIndex plain = minecraft_index();
    plain.client_id = "mc2";
    std::erase_if(plain.version->libraries, [](const core::Library& l) { return l.natives.has_value(); });
    install_manifest(plain, "mc2");
    // The game folder must exist, because the loop renames it before putting a link in its place.
    fs::create_directories(data / "instances/mc2/main");
    for (const char* rel : {"instances/mc2/main", "instances"}) {
        orvalis::testing::TempDir outside;
        const fs::path place = data / rel;
        const fs::path kept = data / "kept";
        // Moves the real folder aside instead of deleting it, so the installation can be put back
        // for the next round.
        fs::rename(place, kept);
        fs::create_directory_symlink(outside.path(), place);
        // Both commands run against the same link, so a check made in only one of them would be
        // noticed.
        for (const char* command : {"prepare_launch", "launch"}) {
            auto r = call(command, json::Map{{"clientId", "mc2"}});
            ASSERT_FALSE(r) << rel << " " << command;
            // Named below the data folder.
            EXPECT_NE(r.error().find(rel), std::string::npos) << r.error();
        }
        // Even a refused command may write before it fails, so the link's target is checked after
        // both calls.
        EXPECT_TRUE(fs::is_empty(outside.path())) << rel;
        // Removes only the link; the real folder then returns to its place.
        fs::remove(place);
        fs::rename(kept, place);
    }
    // The same client plans successfully once the folders are back, which ties the refusals above
    // to the links alone.
    EXPECT_TRUE(prepare("mc2"));
}

TEST_F(PrepareLaunch, ATokenRefreshFailureCountsAsSignedOut) {
    // A session this close to its end is renewed first; the renewal goes to a
    // closed port and fails, so there is no session.
    Session old = signed_in_session();
    // Obtained 3590 seconds ago, in milliseconds: ten seconds short of an hour.
    old.obtained_at = kNowMs - 3590 * 1000;
    sign_in(old);
    EXPECT_EQ(compact(prepare()), "error: нужен вход для запуска игры");
}

// A signed-in player whose keyring does not answer (locked, stopped, hung)
// is told so, not that a sign-in is missing; a read that answers "absent"
// (no key was ever made) still means nobody is signed in.
TEST_F(PrepareLaunch, AKeyringThatDoesNotAnswerIsNamedNotAMissingSignIn) {
    sign_in();
    // Only reads of the credential store fail from here on. The sign-in has to come first, while
    // the store still works.
    keys->fail(platform::FakeCredentialStore::Op::Read);
    EXPECT_EQ(
        compact(prepare()),
        "error: хранилище ключей (keyring) закрыто или не отвечает: не удалось получить ключ шифрования из keychain");
    EXPECT_EQ(
        compact(call("launch", json::Map{{"clientId", "mc1"}})),
        "error: хранилище ключей (keyring) закрыто или не отвечает: не удалось получить ключ шифрования из keychain");
    // The fault is lifted before the store is made to answer absent, so the changed message comes
    // from that answer and not from the earlier failure.
    keys->clear_faults();
    keys->answer_absent();
    EXPECT_EQ(compact(prepare()), "error: нужен вход для запуска игры");
}

}  // namespace
}  // namespace orvalis::app::test
