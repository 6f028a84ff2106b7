/*
 * Starts real programs through start_process and checks what reaches them (arguments, folder,
 * environment, descriptors, signal settings) and what comes back when a start fails. The tests
 * that read output do so first and collect the exit code afterwards. Such a read ends only when no
 * write end of the pipe is left open, so it also waits for the child to finish writing. The exit
 * code can be collected once only.
 */
#include "platform/process.hpp"
#include "platform_test_util.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace orvalis::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::wait_until;

std::string read_all(const UniqueFd& fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        // A read interrupted by a signal is tried again. Zero means that every write end is
        // closed; any other error also ends the loop, with the text read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// A final line feed adds no empty line, and a last line without one still counts: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

int exit_code_of(StartedProcess& p) {
    std::optional<int> code;
    // The code is stored from inside the condition because a second call after a successful one
    // would find nothing to collect. If the wait runs out, the result is -1000, which no exit code
    // and no 128 plus signal can equal.
    EXPECT_TRUE(wait_until([&] { return (code = p.process.collect_exit_code()).has_value(); }));
    return code.value_or(-1000);
}

TEST(StartProcess, ArgumentsFolderAndEnvironmentReachTheProgramUnchanged) {
    TempDir dir;
    fs::path work = dir.path() / "work dir";
    fs::create_directories(work);
    fs::path prog = dir.path() / "show";
    // The angle brackets show where each argument begins and ends, which makes the empty one
    // visible. ORV_UNSET prints "none" only when the child does not have that variable at all.
    testing::write_executable(prog,
                              "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\npwd\n"
                              "printf 'env:%s|%s\\n' \"$ORV_ONE\" \"${ORV_UNSET-none}\"\necho err >&2\nexit 3\n");
    ProcessSpec spec{prog,
                     {"a b", "q\"uote", "back\\slash", "", "$HOME", "*", "semi;colon"},
                     work,
                     {"ORV_ONE=x y", "PATH=/usr/bin:/bin"}};
    auto started = start_process(spec);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_THAT(lines_of(read_all(started->stdout_pipe)),
                ElementsAre("<a b>", "<q\"uote>", "<back\\slash>", "<>", "<$HOME>", "<*>", "<semi;colon>",
                            work.string(), "env:x y|none"));
    // Reading one pipe after the other works because the script writes only a few bytes here. A
    // child that filled the error pipe would block before it closed its output, and the first read
    // would not end.
    EXPECT_EQ(read_all(started->stderr_pipe), "err\n");
    EXPECT_EQ(exit_code_of(*started), 3);
    // The status was collected: nothing is left to ask for.
    EXPECT_EQ(started->process.poll(), ChildProcess::Status::QueryFailed);
}

TEST(StartProcess, TheChildInheritsOnlyItsThreeStandardStreams) {
    TempDir dir;
    // A descriptor the launcher opened without close-on-exec.
    const fs::path marker = dir.path() / "opened by the launcher";
    std::ofstream(marker) << "x";
    int leaky = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(leaky, 0);
    auto started = start_process({"/bin/sleep", {"30"}, dir.path(), {}});
    ::close(leaky);
    ASSERT_TRUE(started.has_value()) << started.error();
    // Right after the exec the dynamic loader of the child may still hold a
    // library open: the table settles on the three streams, and the
    // launcher's file is never among them.
    const fs::path table = fs::path("/proc") / std::to_string(started->process.pid()) / "fd";
    std::set<std::string> fds;
    // Unlike fds, this is not cleared between tries: one sighting of the file at any moment fails
    // the test.
    bool marker_seen = false;
    const bool settled = wait_until(
        [&] {
            fds.clear();
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(table, ec)) {
                fds.insert(e.path().filename().string());
                std::error_code gone;  // a descriptor closed since the listing
                if (fs::read_symlink(e.path(), gone) == marker) marker_seen = true;
            }
            return !ec && fds == std::set<std::string>{"0", "1", "2"};
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(settled) << ::testing::PrintToString(fds);
    EXPECT_FALSE(marker_seen);
    ASSERT_TRUE(started->process.kill().has_value());
    // A child ended by a signal answers 128 plus its number, so SIGKILL (9) gives 137.
    EXPECT_EQ(exit_code_of(*started), 128 + SIGKILL);
}

TEST(StartProcess, IgnoredSignalsAreBackToTheirDefaultsInTheChild) {
    TempDir dir;
    struct sigaction old {};
    struct sigaction ign {};
    // An ignored signal stays ignored across an exec, while a handler does not, so SIG_IGN is the
    // setting that would leak into the child without a reset.
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old);
    auto started = start_process({"/bin/grep", {"^SigIgn:", "/proc/self/status"}, dir.path(), {}});
    ::sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(started.has_value()) << started.error();
    std::string line = read_all(started->stdout_pipe);
    ASSERT_TRUE(line.starts_with("SigIgn:\t")) << line;
    // The hexadecimal mask starts after the eight characters of "SigIgn:\t". Signal n has bit n-1,
    // so an ignored SIGPIPE (13) would show as 0x1000; the mask in the check below keeps signals 1
    // to 31.
    unsigned long long ignored = std::stoull(line.substr(8), nullptr, 16);
    // The C library's own internal signals (from 32 on) are not ours to judge.
    EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << line;
    EXPECT_EQ(exit_code_of(*started), 0);
}

TEST(StartProcess, ReadersSeeTheEndOfTheStreamWhenTheGameEnds) {
    TempDir dir;
    auto started = start_process({"/bin/sh", {"-c", "printf tail"}, dir.path(), {}});
    ASSERT_TRUE(started.has_value()) << started.error();
    // No write end stayed open in the launcher, so these reads end.
    EXPECT_EQ(read_all(started->stdout_pipe), "tail");
    EXPECT_EQ(read_all(started->stderr_pipe), "");
    EXPECT_EQ(exit_code_of(*started), 0);
}

TEST(StartProcess, FailuresAreTheSystemsTextAndLeaveNoChild) {
    TempDir dir;
    fs::path not_exec = dir.path() / "plain";
    std::ofstream(not_exec) << "data";
    struct Case {
        ProcessSpec spec;
        std::string text;
    };
    // A missing working folder gives the same text as a missing program. The words with a NUL are
    // built with an explicit length of 3, since a plain literal would be cut at the NUL and become
    // a valid word.
    std::vector<Case> cases = {
        {{dir.path() / "missing", {}, dir.path(), {}}, "No such file or directory (os error 2)"},
        {{"/bin/true", {}, dir.path() / "no-such-folder", {}}, "No such file or directory (os error 2)"},
        {{not_exec, {}, dir.path(), {}}, "Permission denied (os error 13)"},
        {{"/bin/echo", {std::string("a\0b", 3)}, dir.path(), {}}, "Invalid argument (os error 22)"},
        {{"/bin/echo", {}, dir.path(), {std::string("A=\0", 3)}}, "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        auto started = start_process(c.spec);
        ASSERT_FALSE(started.has_value()) << c.spec.program;
        EXPECT_EQ(started.error(), c.text) << c.spec.program;
    }
}

TEST(StartProcess, ARelativeProgramIsTakenFromTheLaunchersFolder) {
    TempDir dir;
    fs::path work = dir.path() / "elsewhere";
    fs::create_directories(work);
    testing::write_executable(dir.path() / "prog", "#!/bin/sh\necho ran\n");
    fs::path before = fs::current_path();
    // "prog" exists only in this folder and not in the child's working folder, so the start fails
    // if the name is resolved after the child has changed folder.
    fs::current_path(dir.path());
    auto started = start_process({"prog", {}, work, {}});
    // Restored before the assertion, which leaves the test at once on failure and would keep the
    // whole program in a folder about to be removed.
    fs::current_path(before);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(read_all(started->stdout_pipe), "ran\n");
    EXPECT_EQ(exit_code_of(*started), 0);
}

TEST(StartProcess, EnvironmentEntriesAreTheLaunchersOwn) {
    ::setenv("ORVALIS_PLATFORM_PROBE", "v=1", 1);
    auto entries = environment_entries();
    ::unsetenv("ORVALIS_PLATFORM_PROBE");
    // The value holds an equals sign of its own, so this also shows that the entry is kept whole.
    EXPECT_NE(std::find(entries.begin(), entries.end(), "ORVALIS_PLATFORM_PROBE=v=1"), entries.end());
}

}  // namespace
}  // namespace orvalis::platform
