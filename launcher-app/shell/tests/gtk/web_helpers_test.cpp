// WebKit's helper processes ended by pid at the program's exit: which
// command lines are WebKit's, and a stopped helper with its own child ended
// while a child of another kind is left alone, with real processes.

#include "gtk/shell_impl.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace orvalis::shell {
namespace {

struct HelperCase {
    const char* name;
    std::vector<std::string> argv;
    bool helper;
};

class WebHelper : public ::testing::TestWithParam<HelperCase> {};

TEST_P(WebHelper, Recognised) { EXPECT_EQ(is_web_helper(GetParam().argv), GetParam().helper); }

const std::string kWebKitDir = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/";

INSTANTIATE_TEST_SUITE_P(
    CommandLines, WebHelper,
    ::testing::Values(
        HelperCase{"SandboxedWeb",
                   {"/usr/bin/bwrap", "--args", "33", "--", kWebKitDir + "WebKitWebProcess", "5", "25", "27"},
                   true},
        HelperCase{"BareNetwork", {kWebKitDir + "WebKitNetworkProcess", "2", "12", "14"}, true},
        HelperCase{"BareGpu", {kWebKitDir + "WebKitGPUProcess", "3"}, true},
        HelperCase{
            "SandboxBusProxy", {"/usr/bin/bwrap", "--args", "36", "--", "/usr/bin/xdg-dbus-proxy", "--args=32"}, true},
        // A bus proxy of no sandbox, a game in a sandbox of its own and a
        // name that only looks alike are no helpers of WebKit's.
        HelperCase{"BareBusProxy", {"/usr/bin/xdg-dbus-proxy", "--args=32"}, false},
        HelperCase{"SandboxedGame", {"/usr/bin/bwrap", "--", "/usr/bin/java", "-jar", "game.jar"}, false},
        HelperCase{"LookAlike", {"/opt/game/WebKitProcess"}, false},
        HelperCase{"Game", {"/usr/bin/java", "-Dname=WebKitWebProcess.txt", "-jar", "game.jar"}, false},
        HelperCase{"Empty", {}, false}),
    [](const auto& param_info) { return param_info.param.name; });

pid_t start_shell(const char* zero) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The shell stays (a command follows the sleep), with the sleep below it.
        ::execl("/bin/sh", "sh", "-c", "sleep 1000; :", zero, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

pid_t only_child_of(pid_t parent) {
    // The shell starts its sleep at once; the wait is bounded by the test's own limit.
    for (int i = 0; i < 5000; ++i) {
        FILE* f = std::fopen(
            ("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children").c_str(), "r");
        int child = 0;
        if (f != nullptr) {
            if (std::fscanf(f, "%d", &child) != 1) child = 0;
            std::fclose(f);
        }
        if (child > 0) return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

bool helper_alive(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return false;
    char state = 0;
    const int read = std::fscanf(f, "%*d (%*[^)]) %c", &state);
    std::fclose(f);
    return read == 1 && state != 'Z' && state != 'X';
}

TEST(WebHelpers, AStoppedHelperAndWhatIsBelowItEndOthersStay) {
    const pid_t helper = start_shell((kWebKitDir + "WebKitWebProcess").c_str());
    const pid_t other = start_shell("/opt/game/run");
    ASSERT_GT(helper, 0);
    ASSERT_GT(other, 0);
    const pid_t below = only_child_of(helper);
    const pid_t other_below = only_child_of(other);
    ASSERT_GT(below, 0);
    ASSERT_GT(other_below, 0);
    ::kill(helper, SIGSTOP);
    ::kill(below, SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, WUNTRACED), helper);
    ASSERT_TRUE(WIFSTOPPED(status));

    kill_web_helpers();

    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The sleep, an orphan now, is no child of the test's to wait for.
    for (int i = 0; i < 5000 && helper_alive(below); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(helper_alive(below));
    EXPECT_TRUE(helper_alive(other));
    EXPECT_TRUE(helper_alive(other_below));
    ::kill(other_below, SIGKILL);
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

}  // namespace
}  // namespace orvalis::shell
