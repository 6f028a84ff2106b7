/*
 * Runs real sleep and true children and checks what a ChildProcess record reports about them and
 * what it leaves behind. Each test but the one for a missing process spawns a child, hands its pid
 * to adopt, and then follows it through poll, kill and wait. A short-lived child is polled until
 * Ended, because its exit takes a moment. An exit status can be collected once per child, so the
 * order of polling, releasing and waiting is what the tests are about.
 */
#include "platform/process.hpp"
#include "platform_test_util.hpp"
#include "testing/spawn_child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace orvalis::platform {
namespace {

using orvalis::testing::spawn;

// ECHILD means the pid is no longer an unwaited child, so its status has been collected. A child
// that has ended but was not collected is reaped by this very call, which still returns false.
bool reaped(pid_t pid) {
    errno = 0;
    return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(ChildProcess, RunningProcessIsReportedRunningWithoutWaiting) {
    pid_t pid = spawn({"sleep", "30"});
    auto rec = ChildProcess::adopt(pid);
    ASSERT_TRUE(rec.has_value()) << rec.error();
    EXPECT_EQ(rec->poll(), ChildProcess::Status::Running);
    EXPECT_EQ(rec->pid(), pid);
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(testing::wait_until([&] { return rec->poll() == ChildProcess::Status::Ended; }));
}

TEST(ChildProcess, EndedProcessStaysEndedAndKeepsItsStatusForTheWatcher) {
    pid_t pid = spawn({"true"});
    auto rec = ChildProcess::adopt(pid);
    ASSERT_TRUE(rec.has_value()) << rec.error();
    ASSERT_TRUE(testing::wait_until([&] { return rec->poll() == ChildProcess::Status::Ended; }));
    EXPECT_EQ(rec->poll(), ChildProcess::Status::Ended);
    // The check did not collect the exit status.
    siginfo_t info{};
    // With WNOHANG the call returns 0 even when nothing has ended, leaving si_pid at 0, so the pid
    // comparison below is the real check. WNOWAIT leaves the status uncollected.
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, pid);
}

TEST(ChildProcess, ReleasingAnEndedRecordReapsIt) {
    pid_t pid = spawn({"true"});
    {
        auto rec = ChildProcess::adopt(pid);
        ASSERT_TRUE(rec.has_value());
        ASSERT_TRUE(testing::wait_until([&] { return rec->poll() == ChildProcess::Status::Ended; }));
    }
    EXPECT_TRUE(reaped(pid));
}

TEST(ChildProcess, ReleasingARunningRecordNeverStopsTheProcess) {
    pid_t pid = spawn({"sleep", "30"});
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    {
        auto rec = ChildProcess::adopt(pid, {pipe_fds[0]});
        ASSERT_TRUE(rec.has_value());
    }
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_FALSE(reaped(pid));
    // The owned pipe end was closed with the record.
    EXPECT_EQ(::fcntl(pipe_fds[0], F_GETFD), -1);
    ::close(pipe_fds[1]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(ChildProcess, MovedFromRecordOwnsNothing) {
    pid_t pid = spawn({"sleep", "30"});
    auto rec = ChildProcess::adopt(pid);
    ASSERT_TRUE(rec.has_value());
    ChildProcess moved = std::move(*rec);
    EXPECT_EQ(rec->poll(), ChildProcess::Status::QueryFailed);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.poll(), ChildProcess::Status::Running);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(ChildProcess, AdoptingAProcessThatDoesNotExistFails) {
    // Above 4194304, the highest pid limit Linux allows, so no process can have it.
    auto rec = ChildProcess::adopt(0x3fffffff);
    ASSERT_FALSE(rec.has_value());
    EXPECT_EQ(rec.error(), "No such process (os error 3)");
}

TEST(ChildProcess, KillEndsTheProcessAndWaitReapsIt) {
    pid_t pid = spawn({"sleep", "30"});
    auto rec = ChildProcess::adopt(pid);
    ASSERT_TRUE(rec.has_value()) << rec.error();
    ASSERT_TRUE(rec->kill().has_value());
    rec->wait();
    EXPECT_TRUE(reaped(pid));
    // wait has collected the child, so there is no process left to query.
    EXPECT_EQ(rec->poll(), ChildProcess::Status::QueryFailed);
    rec->wait();  // nothing left to wait for
}

TEST(ChildProcess, KillingAnEndedProcessSucceeds) {
    pid_t pid = spawn({"true"});
    auto rec = ChildProcess::adopt(pid);
    ASSERT_TRUE(rec.has_value()) << rec.error();
    ASSERT_TRUE(testing::wait_until([&] { return rec->poll() == ChildProcess::Status::Ended; }));
    EXPECT_TRUE(rec->kill().has_value());
    rec->wait();
    EXPECT_TRUE(reaped(pid));
}

}  // namespace
}  // namespace orvalis::platform
