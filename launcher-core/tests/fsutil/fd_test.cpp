// The owned descriptor and the whole-buffer write, on real pipes and devices.

#include "fsutil/fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace orvalis::core {
namespace {

TEST(WriteAll, APipeTakesEveryByteThroughShortWrites) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    // Far more than a pipe holds, so the writer sees partial writes and waits.
    std::string bytes(4 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
    std::string got;
    std::thread drain([&] {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(reader.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    auto written = write_all(writer.get(), bytes);
    EXPECT_TRUE(written) << (written ? "" : written.error().text());
    EXPECT_TRUE(writer.close());
    drain.join();
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
}

TEST(WriteAll, TheFirstFailureIsTheSystemsOwnText) {
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    const std::pair<int, int> cases[] = {{full.get(), ENOSPC}, {-1, EBADF}};
    for (const auto& [fd, err] : cases) {
        auto written = write_all(fd, "some bytes");
        ASSERT_FALSE(written) << fd;
        EXPECT_EQ(written.error().code(), err);
        EXPECT_EQ(written.error().text(), os_error_text(err));
    }
    EXPECT_TRUE(write_all(-1, ""));  // nothing to write touches nothing
}

TEST(UniqueFd, ClosesOnceWhoeverHoldsItLast) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd reader(ends[0]);
    {
        UniqueFd first(ends[1]);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), ends[1]);
        EXPECT_TRUE(write_all(third.get(), "x"));
    }
    // Every writer is gone: the reader sees the end after the one byte.
    char buf[4];
    EXPECT_EQ(::read(reader.get(), buf, sizeof buf), 1);
    EXPECT_EQ(::read(reader.get(), buf, sizeof buf), 0);
    UniqueFd released(::dup(reader.get()));
    const int raw = released.release();
    EXPECT_FALSE(released);
    EXPECT_TRUE(released.close());  // holds nothing: nothing to report
    EXPECT_EQ(::close(raw), 0);     // still open after release
}

}  // namespace
}  // namespace orvalis::core
