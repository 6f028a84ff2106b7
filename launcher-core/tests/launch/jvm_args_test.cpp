/*
 * Checks how a client index, the chosen features, the platform and the session variables become
 * the command line of a Java game. Built holds a valid set of inputs; a test changes the one or
 * two that matter and calls run, which hands them to build_jvm_args and gives back a plan or an
 * error. The smaller steps, namely placeholder replacement, path text and heap sizes, are tested
 * alone first. After that come the order of arguments, the classpath, platform rules and the
 * refusal of options that reach outside the data folder. Argument order is compared exactly, since
 * Java reads everything after the main class as game arguments.
 */
#include "launch/jvm_args.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace orvalis::core {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The token appears in the variables twice, as auth_access_token and as auth_session.
const LaunchVars kSession = placeholder_vars("Steve", "uuid-1", "TOKEN");
const std::set<std::string, std::less<>> kNoFeatures;

// Without a system name the rule has no condition and matches on each platform; with one it
// matches there alone.
Rule allow(std::optional<std::string> os = std::nullopt) {
    return Rule{RuleAction::Allow, os ? std::optional(OsRule{os, std::nullopt}) : std::nullopt};
}
Rule disallow(std::optional<std::string> os = std::nullopt) {
    return Rule{RuleAction::Disallow, os ? std::optional(OsRule{os, std::nullopt}) : std::nullopt};
}

// The defaults give a library that is on the classpath everywhere. The name is copied from path
// before path is moved away; swapping those two lines would leave the name empty or unspecified.
Library lib(std::string path, std::vector<Rule> rules = {}, bool classpath = true, bool natives = false) {
    Library l;
    l.name = path;
    l.path = std::move(path);
    l.rules = std::move(rules);
    l.classpath = classpath;
    if (natives) l.natives = Natives{"natives-linux", {}};
    return l;
}

// The smallest index that launches: one library, one client jar and the old single-string game
// arguments, with no arguments block. The memory limits 1024 and 8192 enclose the 4096 that Built
// asks for, so the request passes unchanged.
ClientIndex base_index() {
    ClientIndex index;
    index.client_id = "alpha";
    VersionBlock v;
    v.id = "1.20.1";
    v.java_major = 17;
    v.main_class = "net.minecraft.client.main.Main";
    v.client_jar.path = "versions/1.20.1/client.jar";
    v.asset_index.id = "5";
    v.libraries = {lib("libraries/a.jar")};
    v.minecraft_arguments = "--username ${auth_player_name} --accessToken ${auth_access_token}";
    index.version = v;
    index.profile.jvm.memory = {2048, 1024, 8192};
    return index;
}

// Each test makes its own copy, so changes do not leak from one to the next. The members live as
// long as the Built, which keeps the index, features and variables valid during run.
struct Built {
    ClientIndex index = base_index();
    std::set<std::string, std::less<>> features;
    PlatformId platform = linux_x64();
    LaunchVars vars = kSession;
    std::uint32_t memory = 4096;
    // Empty stands for no guard, and then no -javaagent argument is added.
    std::string guard;
    // The final slash is deliberate input: expected paths such as "/d/libraries/a.jar" have a
    // single slash, so tests that use the default also cover its removal.
    std::string data_dir = "/d/";
    std::string game_dir = "/d/instances/alpha/main";

    std::expected<JvmPlan, LaunchError> run() const {
        return build_jvm_args(LaunchInputs{"/d/runtimes/j17/bin/java", data_dir, game_dir, guard, index, features,
                                           platform, vars, memory});
    }
};

TEST(Substitute, PlaceholderRules) {
    // The value of "loop" is itself a placeholder, to show that replaced text is not scanned
    // again: "${loop}" gives "${a}" and not "1".
    LaunchVars vars{{"a", "1"}, {"loop", "${a}"}, {"", "never"}};
    vars.erase("");
    struct Case {
        std::string_view in;
        std::string_view out;  // or the error text
        bool ok;
    };
    // The two faults share one message but carry different text. An unclosed placeholder shows the
    // whole argument, "ok ${a} then ${" included, with nothing replaced; an unknown name shows the
    // name alone. A dollar sign without a brace is ordinary text, so "$${a}" becomes "$1".
    const Case cases[] = {
        {"x${a}y${a}", "x1y1", true},
        {"lone $ and { and }", "lone $ and { and }", true},
        {"$${a}", "$1", true},
        {"${loop}", "${a}", true},
        {"${a", "незакрытый плейсхолдер в аргументе: ${a", false},
        {"ok ${a} then ${", "незакрытый плейсхолдер в аргументе: ok ${a} then ${", false},
        {"${nope}", "незакрытый плейсхолдер в аргументе: nope", false},
        {"${}", "незакрытый плейсхолдер в аргументе: ", false},
    };
    for (const Case& c : cases) {
        auto r = substitute_placeholders(c.in, vars);
        // Stops here on a mismatch, because the next line reads the value or the error according
        // to c.ok.
        ASSERT_EQ(r.has_value(), c.ok) << c.in;
        EXPECT_EQ(c.ok ? *r : r.error().text(), c.out) << c.in;
    }
}

TEST(PlaceholderVars, EightSessionVariables) {
    // auth_xuid and clientid are empty but must be present: an unknown name is an error, so an
    // index that mentions them would otherwise fail to launch.
    EXPECT_EQ(kSession, (LaunchVars{{"auth_access_token", "TOKEN"},
                                    {"auth_player_name", "Steve"},
                                    {"auth_session", "TOKEN"},
                                    {"auth_uuid", "uuid-1"},
                                    {"auth_xuid", ""},
                                    {"clientid", ""},
                                    {"user_properties", "{}"},
                                    {"user_type", "mojang"}}));
}

TEST(PathToSlash, OnlyTheFileSystemsOwnSeparatorsBecomeSlashes) {
    struct Case {
        std::string path;
        PlatformId platform;
        std::string text;
    };
    // The byte ff cannot occur in UTF-8 and comes out as U+FFFD on both platforms, while the
    // backslash before it turns into a slash on Windows only.
    for (const Case& c : {
             Case{"C:\\a\\b/c", windows_x64(), "C:/a/b/c"},
             // On Linux a backslash is part of a folder's name: the text must name that folder.
             Case{"/home/u/back\\slash/.orvalis", linux_x64(), "/home/u/back\\slash/.orvalis"},
             Case{"/d/a\\", linux_x64(), "/d/a\\"},
             Case{std::string("/x/\xff.jar"), linux_x64(), "/x/\uFFFD.jar"},
             Case{std::string("D:\\x\\\xff.jar"), windows_x64(), "D:/x/\uFFFD.jar"},
         }) {
        EXPECT_EQ(path_to_slash(c.path, c.platform), c.text) << c.path;
    }
    // Without a platform argument the build's own rules apply, so this expectation holds for a
    // Linux build and would differ on Windows.
    EXPECT_EQ(path_to_slash("/a\\b"), "/a\\b") << "this build is a Linux one";
}

TEST(HeapSizes, MemoryTable) {
    struct Case {
        std::uint32_t req, min, max, xms, xmx;
    };
    // The maximum is the request held between the limits, and the lower limit wins when they
    // cross: 1 with limits 2048 and 1024 gives 2048. The initial size is the larger of 512 and the
    // lower limit, but not above the maximum. So 20000 with 256 and 8192 starts at 512 and ends at
    // 8192, while 300 starts and ends at 300.
    const Case cases[] = {
        {4096, 1024, 8192, 1024, 4096},
        {300, 256, 8192, 300, 300},
        {100, 256, 8192, 256, 256},
        {20000, 256, 8192, 512, 8192},
        {1, 2048, 1024, 2048, 2048},
        {99999, 2048, 1024, 2048, 2048},
        {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        HeapSizes h = heap_sizes(c.req, c.min, c.max);
        EXPECT_EQ(h.initial_mb, c.xms) << c.req << " " << c.min << " " << c.max;
        EXPECT_EQ(h.maximum_mb, c.xmx) << c.req << " " << c.min << " " << c.max;
    }
}

// The index has two faults at once, a missing version and a broken placeholder, to fix which one
// is reported.
TEST(BuildJvmArgs, NoVersionBlockFailsFirst) {
    Built b;
    b.index.version.reset();
    b.index.profile.game_args = {"${broken"};
    EXPECT_EQ(b.run().error().text(), "в индексе нет блока версии: сборка не для JVM");
}

// Fixes the whole order: built-in options, heap sizes, the profile's options, those of enabled
// features, the guard, then the classpath. Placeholders are replaced in the profile's game
// arguments but not in its JVM options or in a feature's arguments, so "${raw}" survives where an
// unknown name would otherwise be an error.
TEST(BuildJvmArgs, WithoutArgumentsBlockInExactOrder) {
    Built b;
    b.index.profile.jvm.args = {"-XX:+UseG1GC", "${not_substituted}"};
    b.index.profile.game_args = {"--server", "${version_name}"};
    Feature f;
    f.id = "f";
    f.actions = {{FeatureActionKind::JvmArgs, {"-Dfeat=${raw}"}},
                 {FeatureActionKind::GameArgs, {"--feat", "${raw}"}},
                 {FeatureActionKind::Classpath, {"mods/f.jar"}}};
    // A twin with the same actions that is never enabled: if it were applied, its arguments and
    // jar would appear a second time.
    Feature off = f;
    off.id = "off";
    b.index.profile.features = {f, off};
    b.features = {"f"};
    b.guard = "/d/guard/g.jar";
    auto plan = b.run();
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_THAT(plan->jvm_args,
                ElementsAre("-Djava.library.path=/d/instances/alpha/main/natives", "-Dminecraft.launcher.brand=tarvex",
                            "-Dminecraft.launcher.version=0.3.1", "-Dfile.encoding=UTF-8",
                            "-Dsun.stdout.encoding=UTF-8", "-Dsun.stderr.encoding=UTF-8", "-Dstdout.encoding=UTF-8",
                            "-Dstderr.encoding=UTF-8", "-Dterminal.ansi=true", "-Xms1024M", "-Xmx4096M", "-XX:+UseG1GC",
                            "${not_substituted}", "-Dfeat=${raw}", "-javaagent:/d/guard/g.jar", "-cp",
                            "/d/libraries/a.jar:/d/instances/alpha/main/mods/f.jar:/d/versions/1.20.1/client.jar"));
    // Library paths start at the data folder and a feature's jar at the game folder. The client
    // jar comes last, and Java takes a class from the first entry that has it, so libraries and
    // features come before the game's own classes.
    EXPECT_THAT(plan->classpath, ElementsAre("/d/libraries/a.jar", "/d/instances/alpha/main/mods/f.jar",
                                             "/d/versions/1.20.1/client.jar"));
    EXPECT_THAT(plan->game_args,
                ElementsAre("--username", "Steve", "--accessToken", "TOKEN", "--server", "1.20.1", "--feat", "${raw}"));
    EXPECT_EQ(plan->main_class, "net.minecraft.client.main.Main");
    EXPECT_EQ(plan->java_major, 17u);
    EXPECT_EQ(plan->java_bin, "/d/runtimes/j17/bin/java");
    EXPECT_EQ(plan->game_dir, "/d/instances/alpha/main");
    // No library has a natives block, so there is no folder to report, although java.library.path
    // still names one.
    EXPECT_EQ(plan->natives_dir, std::nullopt);
}

TEST(BuildJvmArgs, ArgumentsBlockReplacesDefaultsAndMinecraftArguments) {
    Built b;
    // The JVM list of the block is empty on purpose. Its presence alone drops the library path and
    // launcher options, while the encoding options stay and so come first.
    b.index.version->arguments = Arguments{{}, {std::string("--version"), std::string("${version_name}")}};
    auto plan = b.run();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->jvm_args.front(), "-Dfile.encoding=UTF-8");
    EXPECT_THAT(plan->game_args, ElementsAre("--version", "1.20.1"));
}

TEST(BuildJvmArgs, MinecraftArgumentsSplitAtUnicodeWhiteSpace) {
    Built b;
    // U+00A0 and U+3000 stand side by side between two words. A run of white space counts as one
    // break, and the spaces at the ends make no empty arguments.
    b.index.version->minecraft_arguments = "  one  two\tthree\u00a0\u3000four   ";
    auto plan = b.run();
    ASSERT_TRUE(plan);
    EXPECT_THAT(plan->game_args, ElementsAre("one", "two", "three", "four"));
}

// If the version brings its own classpath flag, a second pair must not follow, because Java would
// use the last one. The flag is matched as a whole word: "-cpx" does not count, so the builder
// still adds its pair.
TEST(BuildJvmArgs, OwnClasspathPairOnlyWithoutCpOrClasspath) {
    struct Case {
        std::vector<Argument> jvm;
        int expected_cp_flags;  // exact "-cp"/"-classpath" occurrences
        bool builder_pair;
    };
    const Case cases[] = {
        {{std::string("-cp"), std::string("${classpath}")}, 1, false},
        {{std::string("-classpath"), std::string("${classpath}")}, 1, false},
        {{std::string("-cpx")}, 1, true},
        {{}, 1, true},
    };
    for (const Case& c : cases) {
        Built b;
        b.index.version->arguments = Arguments{c.jvm, {}};
        auto plan = b.run();
        ASSERT_TRUE(plan);
        auto flags = std::count_if(plan->jvm_args.begin(), plan->jvm_args.end(),
                                   [](const std::string& a) { return a == "-cp" || a == "-classpath"; });
        EXPECT_EQ(flags, c.expected_cp_flags);
        // The builder's pair can only be the last two arguments, so looking there tells it apart
        // from a pair given by the version, which stands near the front.
        EXPECT_EQ(plan->jvm_args.back() == "/d/libraries/a.jar:/d/versions/1.20.1/client.jar" &&
                      plan->jvm_args[plan->jvm_args.size() - 2] == "-cp",
                  c.builder_pair);
    }
    Built suppressed;
    // The version's own pair must receive the same joined list through ${classpath}, or the game
    // would start without its libraries.
    suppressed.index.version->arguments = Arguments{{std::string("-cp"), std::string("${classpath}")}, {}};
    auto plan = suppressed.run();
    EXPECT_EQ(plan->jvm_args[0], "-cp");
    EXPECT_EQ(plan->jvm_args[1], "/d/libraries/a.jar:/d/versions/1.20.1/client.jar");
}

TEST(BuildJvmArgs, ConditionalArgumentsAndLibrariesFollowThePlatform) {
    // An empty rule list keeps the argument, while a list in which nothing matches drops it, as
    // "osx-only" shows on both platforms. A later match overrides an earlier one: on Windows the
    // general allow is followed by a disallow. System names are compared with case, so "Windows"
    // matches nowhere. One entry may hold several arguments, which stay together.
    std::vector<Argument> jvm{
        ConditionalArgument{{allow("osx")}, std::string("osx-only")},
        ConditionalArgument{{allow(), disallow("windows")}, std::string("not-windows")},
        ConditionalArgument{{}, std::vector<std::string>{"always-1", "always-2"}},
        ConditionalArgument{{allow("Windows")}, std::string("case-differs")},
    };
    struct Case {
        PlatformId platform;
        std::vector<std::string> kept;
        std::string classpath;
    };
    const Case cases[] = {
        {windows_x64(),
         {"always-1", "always-2"},
         "/d/libraries/a.jar;/d/libraries/win.jar;/d/versions/1.20.1/client.jar"},
        {linux_x64(), {"not-windows", "always-1", "always-2"}, "/d/libraries/a.jar:/d/versions/1.20.1/client.jar"},
    };
    for (const Case& c : cases) {
        Built b;
        b.platform = c.platform;
        b.index.version->arguments = Arguments{jvm, {}};
        b.index.version->libraries.push_back(lib("libraries/win.jar", {allow("windows")}));
        // Its empty rules allow it on both platforms; it is the classpath flag, false here, that
        // keeps it out.
        b.index.version->libraries.push_back(lib("libraries/never.jar", {}, false));
        auto plan = b.run();
        ASSERT_TRUE(plan);
        std::vector<std::string> head(plan->jvm_args.begin(), plan->jvm_args.begin() + c.kept.size());
        EXPECT_THAT(head, ElementsAreArray(c.kept));
        // The first argument after the kept ones must be the builder's own, which proves that no
        // dropped argument slipped in behind them.
        EXPECT_EQ(plan->jvm_args[c.kept.size()], "-Dfile.encoding=UTF-8");
        EXPECT_EQ(plan->jvm_args.back(), c.classpath);
    }
}

TEST(BuildJvmArgs, NativesDirPresentForAnyNativesBlockWhateverItsRules) {
    Built b;
    // This library is for another system and off the classpath, yet its natives block alone is
    // enough for the folder to be named in the plan.
    b.index.version->libraries.push_back(lib("libraries/n.jar", {allow("osx")}, false, true));
    auto plan = b.run();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->natives_dir, "/d/instances/alpha/main/natives");
}

TEST(BuildJvmArgs, TrimmedDirectoriesAndVariables) {
    Built b;
    // A mix of backslash and slashes at the end is cut down to "/d". The game folder keeps its
    // slash in ${game_directory}, as given, but loses it where a path is built from it:
    // "/g/natives", not "/g//natives".
    b.data_dir = "/d\\//";
    b.game_dir = "/g/";
    b.index.version->arguments = Arguments{
        {std::string(
            "${assets_root}|${library_directory}|${natives_directory}|${game_directory}|${classpath_separator}")},
        {}};
    auto plan = b.run();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->jvm_args[0], "/d/assets|/d/libraries|/g/natives|/g/|:");
}

// version_name is in both sets. The version's value wins in the plan, and the caller's map must
// keep its own value, so that the same session variables can serve another launch.
TEST(BuildJvmArgs, MinecraftVariablesWinOverSessionOnesInACopy) {
    Built b;
    b.vars.insert_or_assign("version_name", "from-session");
    b.index.profile.game_args = {"${version_name}"};
    auto plan = b.run();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->game_args.back(), "1.20.1");
    EXPECT_EQ(b.vars.at("version_name"), "from-session");
}

TEST(BuildJvmArgs, NoGuardNoAgentArgument) {
    Built b;
    auto plan = b.run();
    ASSERT_TRUE(plan);
    // Searches the whole list instead of comparing it, so the check does not depend on the other
    // options or their order.
    EXPECT_TRUE(std::none_of(plan->jvm_args.begin(), plan->jvm_args.end(),
                             [](const std::string& a) { return a.starts_with("-javaagent:"); }));
}

// The first index fails on an unknown name in the game arguments, the second on an unclosed one in
// the version's JVM arguments, so faults from either list reach the caller.
TEST(BuildJvmArgs, FirstBadPlaceholderEndsTheBuild) {
    Built b;
    b.index.profile.game_args = {"${unknown}"};
    EXPECT_EQ(b.run().error().text(), "незакрытый плейсхолдер в аргументе: unknown");
    Built v;
    v.index.version->arguments = Arguments{{std::string("-Dx=${open")}, {}};
    EXPECT_EQ(v.run().error().text(), "незакрытый плейсхолдер в аргументе: -Dx=${open");
}

// Options of the index or of a feature that would run code from outside the
// data folder, or a command, are refused with the option named; the same
// options pointing inside the data folder pass.
TEST(BuildJvmArgs, OptionsThatRunForeignCodeAreRefusedWithTheirText) {
    struct Case {
        std::string arg;
        std::string error;  // empty: accepted
    };
    const std::string path = "параметр JVM указывает за пределы папки данных: ";
    const std::string command = "параметр JVM запускает команду: ";
    // Relative paths start at the game folder: from /d/instances/alpha/main, four steps up reach
    // the root, outside /d. Being inside is judged by whole folder names, so /dx is not in /d.
    // Text after the agent's "=" is its options and does not count as a path. In a list each
    // folder must be inside, and one stray entry refuses the option. HeapDumpOnOutOfMemoryError
    // only looks like the command option and passes.
    const Case cases[] = {
        {"-javaagent:/outside/agent.jar", path + "-javaagent:/outside/agent.jar"},
        {"-javaagent:/outside/agent.jar=/d/x", path + "-javaagent:/outside/agent.jar=/d/x"},
        {"-javaagent:../../../../outside.jar", path + "-javaagent:../../../../outside.jar"},
        {"-agentpath:/tmp/lib.so", path + "-agentpath:/tmp/lib.so"},
        {"-Djava.library.path=/outside", path + "-Djava.library.path=/outside"},
        {"-Djava.library.path=/d/natives:/usr/lib", path + "-Djava.library.path=/d/natives:/usr/lib"},
        {"-Dorg.lwjgl.librarypath=/tmp", path + "-Dorg.lwjgl.librarypath=/tmp"},
        {"-XX:ErrorFile=/outside/hs_err.log", path + "-XX:ErrorFile=/outside/hs_err.log"},
        {"-XX:ErrorFile=/dx/hs_err.log", path + "-XX:ErrorFile=/dx/hs_err.log"},
        {"-XX:OnError=sh -c 'id'", command + "-XX:OnError=sh -c 'id'"},
        {"-XX:OnOutOfMemoryError=kill -9 %p", command + "-XX:OnOutOfMemoryError=kill -9 %p"},
        {"-javaagent:/d/agents/a.jar=opt", ""},
        {"-javaagent:mods/agent.jar", ""},
        {"-Djava.library.path=/d/instances/alpha/main/natives:/d/libs", ""},
        {"-XX:ErrorFile=./logs/hs_err_%p.log", ""},
        {"-XX:+HeapDumpOnOutOfMemoryError", ""},
    };
    for (const Case& c : cases) {
        // Runs each option from the profile and from an enabled feature, since both end up in the
        // same command line and must meet the same rule.
        for (const bool feature : {false, true}) {
            SCOPED_TRACE(c.arg + (feature ? " (feature)" : " (profile)"));
            Built b;
            if (feature) {
                Feature f;
                f.id = "f";
                f.actions = {FeatureAction{FeatureActionKind::JvmArgs, {c.arg}}};
                b.index.profile.features.push_back(f);
                b.features = {"f"};
            } else {
                b.index.profile.jvm.args = {c.arg};
            }
            auto plan = b.run();
            if (c.error.empty()) {
                // The error is read only if the check fails, because the message is not evaluated
                // on success; a plan that exists has no error to read.
                EXPECT_TRUE(plan.has_value()) << plan.error().text();
            } else {
                ASSERT_FALSE(plan.has_value());
                EXPECT_EQ(plan.error().text(), c.error);
            }
        }
    }
    // The version's own arguments are the index's too.
    Built v;
    // The first option passes because its placeholder becomes a folder under /d, and the refusal
    // names the second. The check therefore has to look at the text after replacement: the raw
    // "${natives_directory}" says nothing about where it leads.
    v.index.version->arguments =
        Arguments{{std::string("-Djava.library.path=${natives_directory}"), std::string("-agentpath:/opt/x.so")}, {}};
    EXPECT_EQ(v.run().error().text(), path + "-agentpath:/opt/x.so");
    // On Windows the library path's folders are joined by ';' and start at a drive.
    Built w;
    w.platform = windows_x64();
    w.data_dir = "C:/Users/p/AppData/Roaming/.orvalis";
    w.game_dir = "C:/Users/p/AppData/Roaming/.orvalis/instances/alpha/main";
    // Split at ';' this gives an absolute folder and the relative "natives", both inside. Split at
    // ':' as on Linux, the drive letter would become an entry of its own.
    w.index.profile.jvm.args = {"-Djava.library.path=C:/Users/p/AppData/Roaming/.orvalis/n;natives"};
    EXPECT_TRUE(w.run().has_value());
    w.index.profile.jvm.args = {"-Djava.library.path=C:/Windows/System32"};
    EXPECT_EQ(w.run().error().text(), path + "-Djava.library.path=C:/Windows/System32");
}

}  // namespace
}  // namespace orvalis::core
