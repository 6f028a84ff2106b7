/*
 * Starts real children through spawn_child and checks, mostly from /proc, what they received. The
 * first test gives the launcher an open file, a blocked signal and ignored signals just before
 * each start, then looks at the child's descriptors, signal masks, group and session. The second
 * has a shell write down its own command line and environment, and the third checks the error
 * texts of starts that cannot succeed. The /proc helpers need a pid that is not yet reaped, so the
 * first test ends each child after its checks.
 */
#include "platform/spawn.hpp"
#include "platform_test_util.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace orvalis::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::wait_until;

// The numbers of the descriptors the process holds.
std::set<std::string> descriptors(pid_t pid) {
    std::set<std::string> fds;
    std::error_code ec;
    // Passing ec makes a folder that cannot be opened an empty set instead of an exception, so a
    // poll can simply try again.
    for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec))
        fds.insert(e.path().filename().string());
    return fds;
}

std::string status_field(pid_t pid, std::string_view name) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    // The colon must follow the name directly, so "Sig" does not match "SigBlk:". For "SigBlk"
    // seven characters are cut, then the tab before the value; an absent field gives an empty
    // string.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            auto value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return {};
}

// Process group and session: fields 5 and 6 of /proc/PID/stat.
std::pair<long, long> group_and_session(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name in parentheses may itself hold spaces or a ')', so parsing starts after the
    // last one. "42 (sleep) S 7 42 42" leaves "S 7 42 42", giving group 42 and session 42.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    rest >> state >> ppid >> pgrp >> session;
    return {pgrp, session};
}

void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child so no zombie is left; a wait cut short by a signal is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// What the launcher holds when it starts a child: a file opened without
// close-on-exec (as a library may), a blocked signal and an ignored one.
class LauncherLeftovers {
public:
    explicit LauncherLeftovers(const fs::path& file) {
        std::ofstream(file) << "x";
        fd_ = ::open(file.c_str(), O_RDONLY);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        ::sigaction(SIGUSR2, &ign, &old_usr2_);
        ::sigaction(SIGHUP, &ign, &old_hup_);
    }
    ~LauncherLeftovers() {
        ::sigaction(SIGHUP, &old_hup_, nullptr);
        ::sigaction(SIGUSR2, &old_usr2_, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the descriptor and restore the signal state a second time.
    LauncherLeftovers(const LauncherLeftovers&) = delete;
    LauncherLeftovers& operator=(const LauncherLeftovers&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    sigset_t old_mask_{};
    struct sigaction old_usr2_ {};
    struct sigaction old_hup_ {};
};

TEST(SpawnChild, EveryKindOfChildStartsCleanInItsOwnGroupOrSession) {
    struct Case {
        std::string name;  // the child it stands for
        ChildSpec spec;
        bool own_group;
        bool own_session;
    };
    auto spec = [](std::string program, bool search, ChildStream io, ChildGroup group) {
        ChildSpec s;
        s.program = std::move(program);
        s.args = {"30"};
        s.search_path = search;
        s.stdin_stream = io;
        s.stdout_stream = io;
        s.stderr_stream = io;
        s.group = group;
        return s;
    };
    TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    // A session leader also leads its own group, so OwnSession expects both flags, while OwnGroup
    // stays in the launcher's session.
    const std::vector<Case> cases{
        {"game", spec("/bin/sleep", false, ChildStream::from(pipe_fds[1]), ChildGroup::OwnSession), true, true},
        {"opener", spec("sleep", true, ChildStream::null(), ChildGroup::Launcher), false, false},
        {"restarted copy", spec("/bin/sleep", false, ChildStream::inherit(), ChildGroup::Launcher), false, false},
        {"installer", spec("/bin/sleep", false, ChildStream::inherit(), ChildGroup::OwnGroup), true, false},
    };
    const auto [own_group, own_session] = group_and_session(::getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path marker = dir.path() / ("opened before the " + c.name);
        pid_t pid = -1;
        {
            // The leftovers must exist while spawn_child runs; the block's end restores the test
            // process before the checks, without touching the child that has started.
            LauncherLeftovers leftovers(marker);
            ASSERT_GE(leftovers.fd(), 0);
            auto spawned = spawn_child(c.spec);
            ASSERT_TRUE(spawned.has_value()) << spawned.error();
            pid = *spawned;
        }
        // Right after the exec the loader may still hold a library open: the
        // table settles on the three streams.
        std::set<std::string> fds;
        EXPECT_TRUE(wait_until(
            [&] {
                // Keeps the last table seen, so a timeout can print it.
                return (fds = descriptors(pid)) == std::set<std::string>{"0", "1", "2"};
            },
            std::chrono::seconds(10)))
            << ::testing::PrintToString(fds);
        EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
        const unsigned long long ignored = std::stoull(status_field(pid, "SigIgn"), nullptr, 16);
        // Signal n is bit n-1, so the mask covers signals 1 to 31. If SIGHUP (1) and SIGUSR2 (12)
        // leaked through, the result would be 0x801.
        EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << "ignored signals: " << std::hex << ignored;
        const auto [group, session] = group_and_session(pid);
        EXPECT_EQ(group == pid, c.own_group) << group;
        EXPECT_EQ(group == own_group, !c.own_group) << group;
        EXPECT_EQ(session == pid, c.own_session) << session;
        EXPECT_EQ(session == own_session, !c.own_session) << session;
        end(pid);
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST(SpawnChild, TheGivenArgvZeroAndEnvironmentReachTheChild) {
    TempDir dir;
    const fs::path out = dir.path() / "seen";
    ChildSpec s;
    s.program = "/bin/sh";
    s.argv0 = "orvalis-copy";
    // The shell's own argv[0] is in its command line; "$0" is the word after the script.
    s.args = {"-c", "cat /proc/$$/cmdline > seen; printf '|%s|%s' \"$0\" \"$ONLY\" >> seen", "arg one"};
    // The script writes to the relative name "seen", so finding the file under dir also shows that
    // the working folder took effect.
    s.working_dir = dir.path();
    s.environment = std::vector<std::string>{"ONLY=this"};
    auto pid = spawn_child(s);
    ASSERT_TRUE(pid.has_value()) << pid.error();
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The lengths are given because the text holds NUL bytes, which would otherwise end it early:
    // 12 characters, NUL, "-c" and NUL make 16.
    EXPECT_TRUE(text.starts_with(std::string("orvalis-copy\0-c\0", 16))) << text;
    EXPECT_TRUE(text.ends_with(std::string("\0arg one\0|arg one|this", 22))) << text;
}

TEST(SpawnChild, AFailedStartAnswersTheSystemText) {
    struct Case {
        ChildSpec spec;
        std::string error;
    };
    ChildSpec missing;
    missing.program = "/nonexistent/orvalis-program";
    ChildSpec not_on_path;
    not_on_path.program = "orvalis-no-such-program";
    not_on_path.search_path = true;
    ChildSpec bad_folder;
    bad_folder.program = "/bin/true";
    bad_folder.working_dir = "/nonexistent/folder";
    ChildSpec nul;
    nul.program = "/bin/true";
    // An argv string ends at its first NUL, so this argument could only arrive as "a"; the start
    // is refused instead.
    nul.args = {std::string("a\0b", 3)};
    for (const Case& c :
         {Case{missing, "No such file or directory (os error 2)"},
          Case{not_on_path, "No such file or directory (os error 2)"},
          Case{bad_folder, "No such file or directory (os error 2)"}, Case{nul, "Invalid argument (os error 22)"}}) {
        auto pid = spawn_child(c.spec);
        ASSERT_FALSE(pid.has_value()) << c.spec.program;
        EXPECT_EQ(pid.error(), c.error) << c.spec.program;
    }
}

}  // namespace
}  // namespace orvalis::platform
