// orvalis-cmd whose reader goes away before it prints (`orvalis-cmd … | head -c 100`):
// the tool ends with the status of what it ran and says nothing about the lost output.

#include "testing/temp_dir.hpp"

#include "spawn_args.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using orvalis::testing::TempDir;

enum class Gone { Out, Err };

struct ClosedPipeCase {
    const char* name;
    std::vector<std::string> args;
    Gone gone;  // the stream whose reader is closed before the tool starts printing
    int exit_code;
};

// More than a pipe holds, so that the reply cannot vanish into its buffer.
std::string big_ping() { return R"({"payload":")" + std::string(100 * 1024, 'a') + R"("})"; }

class ClosedPipe : public ::testing::TestWithParam<ClosedPipeCase> {};

TEST_P(ClosedPipe, EndsWithItsStatusAndNoWordAboutTheLostOutput) {
    const ClosedPipeCase& c = GetParam();
    TempDir home;
    const auto child = orvalis::test::spawn_piped(ORVALIS_BINARY_DIR "/bin/orvalis-cmd", c.args,
                                                  {{"TARVEX_DATA_DIR", (home.path() / "data").string()},
                                                   {"TARVEX_BASE_URL", "http://127.0.0.1:9"},  // nothing listens there
                                                   {"HOME", home.path().string()},
                                                   {"LANG", "C"}},
                                                  {});
    ASSERT_GT(child.pid, 0);
    ::close(c.gone == Gone::Out ? child.out : child.err);
    const int kept = c.gone == Gone::Out ? child.err : child.out;
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(kept, buf, sizeof buf)) != 0;) {
        if (n > 0) said.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(kept);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << ": " << said;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << said;
    EXPECT_EQ(said, "");
}

INSTANTIATE_TEST_SUITE_P(
    OrvalisCmd, ClosedPipe,
    ::testing::Values(ClosedPipeCase{"AReplyLargerThanThePipe", {"smoke_ping", big_ping()}, Gone::Out, 0},
                      ClosedPipeCase{"TheHelp", {"--help"}, Gone::Out, 0},
                      ClosedPipeCase{"ACommandsError", {"Launch"}, Gone::Err, 1},
                      // The HTTP client it made ignores SIGPIPE for the process.
                      ClosedPipeCase{"AnErrorAfterAnHttpRequest", {"get_config"}, Gone::Err, 1},
                      ClosedPipeCase{"TheUsage", {"--serve", "extra"}, Gone::Err, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
