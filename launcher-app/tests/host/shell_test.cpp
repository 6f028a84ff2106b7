/*
 * Checks HeadlessShell inside the test process, except for the calls that end a process, which run
 * in a forked child whose exit status is compared.
 */
#include "host/shell.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace orvalis::app {
namespace {

TEST(HeadlessShell, HasNoWindows) {
    HeadlessShell shell;
    for (std::string_view label : {kMainWindow, kBootWindow, kUpdaterWindow, std::string_view("other")})
        EXPECT_EQ(shell.window(label), nullptr) << label;
}

TEST(HeadlessShell, NamesItselfWithTheLauncherVersion) {
    HeadlessShell shell;
    EXPECT_EQ(shell.name(), "headless");
    EXPECT_EQ(shell.version(), "0.3.1");
}

TEST(HeadlessShell, KeepsTheFirstExitRequest) {
    HeadlessShell shell;
    EXPECT_EQ(shell.requested_exit(), std::nullopt);
    EXPECT_TRUE(shell.request_exit(0));
    // Accepted like the first request, yet the stored code stays 0.
    EXPECT_TRUE(shell.request_exit(3));
    EXPECT_EQ(shell.requested_exit(), 0);
}

// exit_now and restart end the process: run them in a child.
int exit_status_of(void (*end)(HeadlessShell&)) {
    // The child inherits a copy of unflushed stdio buffers and could print that text a second
    // time.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        HeadlessShell shell;
        end(shell);
        ::_exit(99);  // not reached
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal comes back as 128 plus its number, so signal 9 gives 137 and cannot pass
    // for the expected 7 or 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(HeadlessShell, ExitNowAndRestartEndTheProcess) {
    EXPECT_EQ(exit_status_of([](HeadlessShell& s) { s.exit_now(7); }), 7);
    EXPECT_EQ(exit_status_of([](HeadlessShell& s) { s.restart(); }), 0);
}

}  // namespace
}  // namespace orvalis::app
