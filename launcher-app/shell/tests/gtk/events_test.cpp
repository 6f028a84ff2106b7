// The queue of page events is bounded: a sender on another thread waits while
// the main loop does not take batches, goes on when it does, and is released
// when the program leaves. The shell's inside without windows: the batches
// reach no page, but leave the queue as they would.

#include "gtk/shell_impl.hpp"

#include "testing/time_scale.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace orvalis::shell {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kEventBytes = std::size_t{64} << 10;
constexpr std::size_t kFloodBytes = std::size_t{20} << 20;
constexpr std::size_t kEvents = kFloodBytes / kEventBytes;

std::size_t queued(GtkShell::Impl& impl) {
    std::lock_guard lock(impl.queue_mutex);
    return impl.queued_event_bytes;
}

// A worker that sends the flood and notes the most text it saw queued.
struct Flood {
    GtkShell::Impl& impl;
    std::atomic<std::size_t> sent{0};
    std::atomic<std::size_t> most{0};
    std::atomic<bool> done{false};
    std::jthread worker;

    explicit Flood(GtkShell::Impl& i) : impl(i) {
        worker = std::jthread([this] {
            const std::string payload(kEventBytes, 'x');
            for (std::size_t n = 0; n < kEvents; ++n) {
                impl.post_event("game://stdout", payload);
                most = std::max(most.load(), queued(impl));
                ++sent;
            }
            done = true;
        });
    }
    // A failed check never leaves the sender waiting for ever: the exit releases it.
    ~Flood() { impl.close_events(); }
};

// Waits, the loop held, until `ready` holds or the limit has passed.
template <class F>
bool wait_for(F ready) {
    const auto until = std::chrono::steady_clock::now() + testing::scaled(10s);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs the loop until `ready` holds or the limit has passed.
template <class F>
bool run_loop_until(F ready) {
    const auto until = std::chrono::steady_clock::now() + testing::scaled(20s);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Nothing of the queue is left for a source of the loop to find.
void settle(GtkShell::Impl& impl) {
    ASSERT_TRUE(run_loop_until([&] {
        std::lock_guard lock(impl.queue_mutex);
        return impl.queue.empty() && !impl.drain_scheduled && !impl.events_timer;
    }));
}

// Whether the sender stays where it is for a while (it waits). A second look
// allows for the count of the event that crossed the limit, which a busy
// machine may note only after the first look; a sender that does not wait
// sends the whole flood in that time.
bool stays(const Flood& flood) {
    for (int look = 0; look < 2; ++look) {
        const std::size_t at = flood.sent;
        std::this_thread::sleep_for(testing::scaled(200ms));
        if (flood.sent == at && !flood.done) return true;
    }
    return false;
}

TEST(EventQueue, ASenderWaitsWhileTheLoopIsHeldAndGoesOnWhenItRuns) {
    GtkShell::Impl impl;
    Flood flood(impl);
    ASSERT_TRUE(wait_for([&] { return queued(impl) >= kQueuedEventBytesLimit; }));
    EXPECT_TRUE(stays(flood)) << "the sender went on past the limit";
    EXPECT_LT(flood.sent.load(), kEvents);
    EXPECT_LE(queued(impl), kQueuedEventBytesLimit + kEventBytes + 64);

    ASSERT_TRUE(run_loop_until([&] { return flood.done.load(); })) << flood.sent << " of " << kEvents << " sent";
    EXPECT_EQ(flood.sent.load(), kEvents);
    EXPECT_LE(flood.most.load(), kQueuedEventBytesLimit + kEventBytes + 64);
    settle(impl);
    EXPECT_EQ(queued(impl), 0U);
}

TEST(EventQueue, TheExitReleasesAWaitingSenderAndLaterEventsAreDropped) {
    GtkShell::Impl impl;
    Flood flood(impl);
    ASSERT_TRUE(wait_for([&] { return queued(impl) >= kQueuedEventBytesLimit; }));
    ASSERT_TRUE(stays(flood));
    const std::size_t at_exit = queued(impl);

    impl.close_events();
    ASSERT_TRUE(wait_for([&] { return flood.done.load(); })) << "a sender still waits after the exit";
    EXPECT_EQ(queued(impl), at_exit);
    settle(impl);
}

TEST(EventQueue, TheMainThreadNeverWaits) {
    GtkShell::Impl impl;
    const std::string payload(kEventBytes, 'x');
    for (std::size_t n = 0; n < kEvents; ++n) impl.post_event("game://stdout", payload);
    EXPECT_GT(queued(impl), kQueuedEventBytesLimit);
    settle(impl);
    EXPECT_EQ(queued(impl), 0U);
}

}  // namespace
}  // namespace orvalis::shell
