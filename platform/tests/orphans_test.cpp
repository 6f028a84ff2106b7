#include "platform/orphans.hpp"
#include "platform/process.hpp"
#include "platform_test_util.hpp"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace orvalis::platform {
namespace {

// Runs `body` in a child process of its own that is a subreaper, so that the
// orphans it makes come to it and not to this test program; answers the
// body's result (0 when every step held, else the number of the failed step).
int in_subreaper(int (*body)()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

bool is_child(pid_t pid) {
    const auto kids = own_children();
    return std::ranges::find(kids, pid) != kids.end();
}

bool ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// A child that starts a grandchild and ends: the grandchild, once ended too,
// is an adopted zombie nobody waits for.
int adopted_orphan() {
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    const pid_t parent = ::fork();
    if (parent == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) ::_exit(0);
        (void)!::write(fds[1], &grandchild, sizeof grandchild);
        ::_exit(0);
    }
    pid_t orphan = 0;
    if (::read(fds[0], &orphan, sizeof orphan) != sizeof orphan) return 2;
    // The code that started `parent` waits for it, as every spawner here does.
    if (::waitpid(parent, nullptr, 0) != parent) return 3;
    if (!testing::wait_until([&] { return is_child(orphan) && ended(orphan); })) return 4;
    OrphanReaper reaper;
    // Seen ended once: left for a waiter of its own.
    if (!reaper.sweep().empty() || !is_child(orphan)) return 5;
    // Still ended at the next sweep: nobody waits for it.
    if (reaper.sweep() != std::vector<int>{orphan}) return 6;
    if (is_child(orphan)) return 7;
    return 0;
}

// A ChildProcess's ended child keeps its status for that record, however
// many sweeps pass; a child its own code waits for by pid between two sweeps
// keeps its status for that code.
int held_and_waited_children() {
    const pid_t held_pid = ::fork();
    if (held_pid == 0) ::_exit(7);
    auto held = ChildProcess::adopt(held_pid);
    if (!held) return 1;
    const pid_t waited = ::fork();
    if (waited == 0) ::_exit(5);
    if (!testing::wait_until([&] { return held->poll() == ChildProcess::Status::Ended && ended(waited); })) return 2;
    OrphanReaper reaper;
    if (!reaper.sweep().empty()) return 3;
    int status = 0;
    if (::waitpid(waited, &status, 0) != waited || !WIFEXITED(status) || WEXITSTATUS(status) != 5) return 4;
    for (int i = 0; i < 3; ++i)
        if (!reaper.sweep().empty()) return 5;
    if (held->collect_exit_code() != 7) return 6;
    return 0;
}

TEST(OrphanReaper, AnAdoptedChildThatEndedIsReapedOnceTwoSweepsSawItEnded) {
    EXPECT_EQ(in_subreaper(&adopted_orphan), 0);
}

TEST(OrphanReaper, NeverTakesTheStatusOfAChildItsOwnCodeWaitsFor) {
    EXPECT_EQ(in_subreaper(&held_and_waited_children), 0);
}

}  // namespace
}  // namespace orvalis::platform
