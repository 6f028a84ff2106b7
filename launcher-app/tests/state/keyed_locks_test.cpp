#include "state/keyed_locks.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

using namespace std::chrono_literals;

TEST(KeyedLocks, OneHolderPerKeyAndNoEntryOutlivesItsHolders) {
    KeyedLocks locks;
    const std::array<std::string, 3> keys{"skin", "cape", "alpha-banner"};
    std::array<std::atomic<int>, 3> inside{};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const std::size_t k = static_cast<std::size_t>(t + i) % keys.size();
                const auto hold = locks.lock(keys[k]);
                if (inside[k].fetch_add(1) != 0) overlaps.fetch_add(1);
                std::this_thread::yield();
                inside[k].fetch_sub(1);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(locks.size(), 0u);
}

TEST(KeyedLocks, AHeldKeyDoesNotStopAnother) {
    KeyedLocks locks;
    std::optional<KeyedLocks::Guard> held(locks.lock("a"));
    std::promise<std::size_t> other;
    std::thread th([&] {
        const auto hold = locks.lock("b");
        other.set_value(locks.size());
    });
    auto got = other.get_future();
    ASSERT_EQ(got.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(got.get(), 2u);
    th.join();
    EXPECT_EQ(locks.size(), 1u);
    {
        // A moved guard keeps the key until its new owner lets go.
        KeyedLocks::Guard moved(std::move(*held));
        held.reset();
        EXPECT_EQ(locks.size(), 1u);
    }
    EXPECT_EQ(locks.size(), 0u);
}

TEST(KeyedLocks, AWaiterGetsTheKeyWhenItsHolderLetsGo) {
    KeyedLocks locks;
    std::optional<KeyedLocks::Guard> held(locks.lock("a"));
    std::atomic<bool> released{false};
    std::promise<bool> waiter;
    std::thread th([&] {
        const auto hold = locks.lock("a");
        waiter.set_value(released.load());
    });
    released.store(true);
    held.reset();
    auto got = waiter.get_future();
    ASSERT_EQ(got.wait_for(120s), std::future_status::ready);
    EXPECT_TRUE(got.get());
    th.join();
    EXPECT_EQ(locks.size(), 0u);
}

}  // namespace
}  // namespace orvalis::app
