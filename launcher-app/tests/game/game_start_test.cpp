/*
 * Checks how launch arguments are quoted, joined and filtered and how the child's environment is
 * built, then starts real processes to see what a child receives. The first tests call the pure
 * functions with small tables of input and expected output. The SpawnJvm tests put a shell script
 * in place of java; it writes its arguments, environment and working directory into a temporary
 * folder, then loops until a file named "go" appears. A successful spawn test has a fixed order:
 * reserve a slot, move it into spawn_jvm, wait for the recording, inspect it, release the script
 * and wait for the exit event.
 */
#include "game/game_start.hpp"
#include "game_events.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::GameEvents;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(LaunchArgs, EachArgumentIsOneQuotedLine) {
    struct Case {
        std::string arg, line;
    };
    // Backslash and double quote each gain a backslash of their own, so the two characters \"
    // inside an argument become the four characters \\\". Tabs, spaces and non-ASCII text pass
    // through unchanged between the quotes.
    for (const auto& c : std::vector<Case>{{"plain", R"("plain")"},
                                           {"a\\b", R"("a\\b")"},
                                           {"a\"b", R"("a\"b")"},
                                           {"a\\\"b", R"("a\\\"b")"},
                                           {"", R"("")"},
                                           {"two words", R"("two words")"},
                                           {"tab\there", "\"tab\there\""},
                                           {"C:\\Games\\", R"("C:\\Games\\")"},
                                           {"ключ", "\"ключ\""}})
        EXPECT_EQ(quote_launch_arg(c.arg), c.line) << c.arg;
}

TEST(LaunchArgs, LinesAreJoinedByLineFeedsWithNoneAfterTheLast) {
    std::vector<std::string> args = {"-cp", "a:b", "Main", "--x"};
    EXPECT_EQ(launch_args_text(args).value(), "\"-cp\"\n\"a:b\"\n\"Main\"\n\"--x\"");
    // An empty list is valid input: it yields a value, not an error.
    EXPECT_EQ(launch_args_text(std::vector<std::string>{}).value(), "");
}

TEST(LaunchArgs, AnArgumentWithALineBreakOrNulIsRefusedWithoutShowingIt) {
    // The explicit length 6 matters: built from the literal alone, the string would stop at the
    // NUL and hold just "tok", which is a valid argument.
    for (std::string bad : {std::string("tok\nen"), std::string("tok\ren"), std::string("tok\0en", 6)}) {
        std::vector<std::string> args = {"ok", bad};
        auto text = launch_args_text(args);
        ASSERT_FALSE(text.has_value());
        // Comparing the whole message also proves that no part of the rejected argument, which may
        // be a token, leaks into it.
        EXPECT_EQ(core::error_text(text.error()), "аргумент запуска содержит CR, LF или NUL");
    }
}

TEST(JvmCommand, ArgumentsAreJvmArgsMainClassThenGameArgs) {
    core::JvmPlan plan;
    plan.jvm_args = {"-Xmx1G", "-cp", "a"};
    plan.main_class = "M";
    plan.game_args = {"--u", "n"};
    EXPECT_THAT(jvm_command_args(plan), ElementsAre("-Xmx1G", "-cp", "a", "M", "--u", "n"));
}

TEST(JvmCommand, OldJavaLeavesOutEveryClassPathOptionWithTheArgumentAfterIt) {
    using Args = std::vector<std::string>;
    struct Case {
        Args in, out;
    };
    // Options match by exact, case-sensitive text, so "-cpx" and "-CP" stay. The argument after a
    // match is dropped unread: in {"-cp", "-cp", "x"} the second "-cp" counts as the value of the
    // first and "x" survives. A trailing "-classpath" with no value is dropped by itself.
    for (const auto& c : std::vector<Case>{
             {{"-Xmx1G", "-cp", "a:b", "M", "--x"}, {"-Xmx1G", "M", "--x"}},
             {{"-cp", "-cp", "x"}, {"x"}},
             {{"M", "-classpath"}, {"M"}},
             {{"-classpath", "a", "-cp", "b", "M"}, {"M"}},
             {{"-cpx", "-CP", "a", "-Dcp=-cp"}, {"-cpx", "-CP", "a", "-Dcp=-cp"}},
         })
        EXPECT_EQ(without_classpath_option(c.in), c.out);
}

TEST(JvmCommand, TheEnvironmentLosesTheOptionVariablesAndOldJavaGetsTheClassPath) {
    // JAVA_TOOL_OPTIONSX guards against prefix matching: a variable is removed only when its full
    // name, up to the equals sign, matches.
    std::vector<std::string> env = {
        "HOME=/h",        "JAVA_TOOL_OPTIONS=-Dx",   "_JAVA_OPTIONS=-Dy", "JDK_JAVA_OPTIONS=-Dz",
        "CLASSPATH=/old", "JAVA_TOOL_OPTIONSX=keep", "PATH=/bin"};
    core::JvmPlan plan;
    plan.classpath = {"/l/a.jar", "/l/b.jar", "/c.jar"};
    plan.java_major = 17;
    EXPECT_THAT(jvm_environment(env, plan),
                ElementsAre("HOME=/h", "CLASSPATH=/old", "JAVA_TOOL_OPTIONSX=keep", "PATH=/bin"));
    // For these versions the inherited CLASSPATH is replaced, not kept beside the new one, and the
    // plan's entry comes last. With 17 above, the inherited value stays as it was.
    for (std::uint32_t major : {8u, 0u, 7u}) {
        plan.java_major = major;
        EXPECT_THAT(jvm_environment(env, plan), ElementsAre("HOME=/h", "JAVA_TOOL_OPTIONSX=keep", "PATH=/bin",
                                                            "CLASSPATH=/l/a.jar:/l/b.jar:/c.jar"));
    }
    // java_major is still 7 from the loop's last pass, so the class path variable is expected here
    // too. The separator follows the target platform passed in, giving semicolons for Windows.
    EXPECT_THAT(jvm_environment({}, plan, core::windows_x64()), ElementsAre("CLASSPATH=/l/a.jar;/l/b.jar;/c.jar"));
    plan.classpath.clear();
    // An empty class path still produces the variable, with nothing after the equals sign.
    EXPECT_THAT(jvm_environment({}, plan), ElementsAre("CLASSPATH="));
}

// Lists direct children only, in an unspecified order, so compare results without relying on
// order. A missing folder makes the iterator throw.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

// A "java" that records what it got, then waits for the test's signal file.
class SpawnJvm : public ::testing::Test {
protected:
    void SetUp() override {
        // The script finds its output folder from $0, because its working directory is the game
        // folder. An argument starting with @ is treated as a file and copied while the child can
        // still read it. pwd.txt must stay the last file written, since recorded() takes it as the
        // sign that the others are complete.
        orvalis::testing::write_file(
            java,
            "#!/bin/sh\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n"
            "case \"$1\" in @*) cat \"${1#@}\" > \"$(dirname \"$0\")/argsfile.txt\";; esac\n"
            "env > \"$(dirname \"$0\")/env.txt\"\n"
            "pwd > \"$(dirname \"$0\")/pwd.txt\"\n"
            "while [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.05; done\n"
            "echo done\n");
        // Without the execute permission the script could not be started as a program.
        fs::permissions(java, fs::perms::owner_all);
    }
    // The same class path appears both after -cp and in the classpath list, so a test can tell
    // which route reached the child. The space in -Dk and the backslash and quote in the token
    // exercise quoting.
    core::JvmPlan plan(std::uint32_t major) {
        core::JvmPlan p;
        p.java_bin = java.string();
        p.jvm_args = {"-Xmx2G", "-cp", "/l/a.jar:/c.jar", "-Dk=two words"};
        p.classpath = {"/l/a.jar", "/c.jar"};
        p.main_class = "net.Main";
        p.game_args = {"--accessToken", "secret\\\"tok"};
        p.game_dir = (dir / "instances" / "c" / "main").string();
        p.java_major = major;
        return p;
    }
    // Splits text in which each line ends with a line feed, as in the script's output: "a\nb\n"
    // gives "a" and "b", with no empty entry at the end.
    std::vector<std::string> lines(const fs::path& p) {
        std::vector<std::string> out;
        std::string text = orvalis::testing::read_file_text(p);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }
    bool recorded() {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        // The shell creates pwd.txt empty before pwd writes to it, so existence alone is not
        // enough and the size is checked too.
        while (!fs::exists(dir / "pwd.txt") || fs::file_size(dir / "pwd.txt") == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    void let_it_end() { orvalis::testing::write_file(dir / "go", ""); }

    // Declared first because java and state use it in their initializers, and members are
    // initialized in declaration order; events must likewise precede state.
    orvalis::testing::TempDir dir;
    fs::path java = dir / "java";
    std::shared_ptr<GameEvents> events = std::make_shared<GameEvents>();
    std::shared_ptr<AppState> state =
        std::make_shared<AppState>(AppStateInit{.data_dir = dir.path(), .events = events});
};

TEST_F(SpawnJvm, ModernJavaReadsItsArgumentFileFromMemoryAndNoTokenIsEverOnDisk) {
    // What a killed run of an earlier version left in the game folder.
    const fs::path left = dir / "instances" / "c" / "main" / ".launch.args";
    orvalis::testing::write_file(left, "\"--accessToken\"\n\"old-token\"");
    ::setenv("JAVA_TOOL_OPTIONS", "-Dinjected=1", 1);
    auto slot = reserve_game_slot(*state, "c");
    ASSERT_TRUE(slot.has_value());
    auto started = spawn_jvm(state, std::move(*slot), plan(17));
    ::unsetenv("JAVA_TOOL_OPTIONS");
    ASSERT_TRUE(started.has_value()) << core::error_text(started.error());
    ASSERT_TRUE(recorded());
    // The command line, which other processes may be able to see, carries only a reference to
    // descriptor 3. The child inherits that descriptor, and so does the cat that the script runs
    // to copy the text.
    EXPECT_THAT(lines(dir / "args.txt"), ElementsAre("@/proc/self/fd/3"));
    EXPECT_EQ(orvalis::testing::read_file_text(dir / "argsfile.txt"),
              "\"-Xmx2G\"\n\"-cp\"\n\"/l/a.jar:/c.jar\"\n\"-Dk=two words\"\n\"net.Main\"\n\"--accessToken\"\n"
              "\"secret\\\\\\\"tok\"");
    EXPECT_FALSE(fs::exists(left));
    // An empty folder shows both that the leftover file was removed and that the new start wrote
    // nothing in its place.
    EXPECT_THAT(folder_names(dir / "instances" / "c" / "main"), IsEmpty());
    EXPECT_THAT(lines(dir / "pwd.txt"), ElementsAre((dir / "instances" / "c" / "main").string()));
    auto env = lines(dir / "env.txt");
    EXPECT_THAT(env, Not(Contains(::testing::StartsWith("JAVA_TOOL_OPTIONS="))));
    EXPECT_THAT(env, Contains(::testing::StartsWith("PATH=")));
    // This holds because the script is still waiting for "go"; the check has to come before
    // let_it_end().
    EXPECT_TRUE(is_running(*state, "c"));
    let_it_end();
    ASSERT_TRUE(events->wait_exited());
    // Code 0 is the status of the script's final echo. The wait above ensures the exit event has
    // arrived before the last state is read.
    EXPECT_EQ(events->states().back(), R"({"clientId":"c","code":0,"state":"exited"})");
}

TEST_F(SpawnJvm, OldJavaGetsItsArgumentsDirectlyAndTheClassPathFromTheEnvironment) {
    ::setenv("CLASSPATH", "/launcher/own", 1);
    auto slot = reserve_game_slot(*state, "c");
    ASSERT_TRUE(slot.has_value());
    auto started = spawn_jvm(state, std::move(*slot), plan(8));
    ::unsetenv("CLASSPATH");
    ASSERT_TRUE(started.has_value()) << core::error_text(started.error());
    ASSERT_TRUE(recorded());
    // The -cp pair is gone, and the token arrives without added quotes or backslashes, since
    // escaping applies only to the argument file text.
    EXPECT_THAT(lines(dir / "args.txt"),
                ElementsAre("-Xmx2G", "-Dk=two words", "net.Main", "--accessToken", "secret\\\"tok"));
    // The parent's own CLASSPATH was set to a different path during the spawn, so this value can
    // only come from the plan.
    EXPECT_THAT(lines(dir / "env.txt"), Contains("CLASSPATH=/l/a.jar:/c.jar"));
    EXPECT_FALSE(fs::exists(dir / "instances" / "c" / "main" / ".launch.args"));
    let_it_end();
    ASSERT_TRUE(events->wait_exited());
}

TEST_F(SpawnJvm, AFailedStartAnswersTheJavaTextFreesTheSlotAndLeavesNoTokenOnDisk) {
    auto p = plan(17);
    p.java_bin = (dir / "no-java").string();
    auto slot = reserve_game_slot(*state, "c");
    ASSERT_TRUE(slot.has_value());
    auto failed = spawn_jvm(state, std::move(*slot), p);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(core::error_text(failed.error()), "не удалось запустить java: No such file or directory (os error 2)");
    // The slot was moved into spawn_jvm, so a failed start has to release it there; otherwise the
    // client would still count as running.
    EXPECT_FALSE(is_running(*state, "c"));
    // The game folder is created even though the start fails.
    EXPECT_TRUE(fs::is_directory(dir / "instances" / "c" / "main"));
    EXPECT_FALSE(fs::exists(dir / "instances" / "c" / "main" / ".launch.args"));
    // The failure is reported through the return value alone, with no event sent.
    EXPECT_THAT(events->events(), IsEmpty());
}

TEST_F(SpawnJvm, AnUnwritableArgumentStopsTheStartBeforeAnyFileIsWritten) {
    auto p = plan(17);
    // A line feed would split one argument across two lines of the argument text, so the start is
    // refused with the same error as launch_args_text.
    p.game_args.push_back("line\nbreak");
    auto slot = reserve_game_slot(*state, "c");
    auto failed = spawn_jvm(state, std::move(*slot), p);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(core::error_text(failed.error()), "аргумент запуска содержит CR, LF или NUL");
    EXPECT_FALSE(fs::exists(dir / "instances" / "c" / "main" / ".launch.args"));
    EXPECT_FALSE(fs::exists(dir / "args.txt"));
    EXPECT_FALSE(is_running(*state, "c"));
}

}  // namespace
}  // namespace orvalis::app
