#pragma once

// Starts a program found on PATH as a child of the test process, for the
// tests that hand it to the code under test as a running game or process.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

extern char** environ;

namespace orvalis::testing {

// The child's pid, or -1 (and a test failure) when it could not be started.
inline pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

}  // namespace orvalis::testing
