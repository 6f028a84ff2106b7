/*
 * Runs BlockingPool on real threads and checks how many it holds, when it reuses or retires them,
 * and that no spawned job is lost. Jobs that must stay blocked park at a Gate, which the test
 * opens once it has looked at the pool. Destroying a pool waits for its jobs, so a gate left shut
 * would hang the test there. Changes made on pool threads are polled through eventually, since
 * they show up some time after spawn returns.
 */
#include "host/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace orvalis::app {
namespace {

using namespace std::chrono_literals;

// A gate that jobs wait at until the test opens it, and that counts arrivals.
class Gate {
public:
    // The count is raised before the wait, so a waiting test sees this job as arrived while it is
    // still parked. A job that comes after open() passes straight through, because the predicate
    // is checked before sleeping.
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Returns false when fewer than n jobs have arrived by the limit; later arrivals do no harm,
    // as the count only grows.
    bool wait_arrivals(int n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return arrived_ >= n; });
    }
    void open() {
        std::scoped_lock lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

// Checks once before looking at the clock, so a condition that already holds costs no sleep.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(BlockingPool, EveryBlockedJobGetsAThreadOfItsOwn) {
    // 48 jobs that each wait for all the others: a pool of any fixed size
    // below 48 would never let them all arrive.
    constexpr int kJobs = 48;
    Gate gate;
    // Declared after the gate so that it is destroyed first: its destructor waits for jobs that
    // still use the gate.
    BlockingPool pool;
    for (int i = 0; i < kJobs; ++i) pool.spawn([&] { gate.arrive_and_wait(); });
    bool all = gate.wait_arrivals(kJobs, 20s);
    // Not fatal, so the test still reaches gate.open(); returning here would leave the destructor
    // waiting for parked jobs.
    EXPECT_TRUE(all);
    EXPECT_GE(pool.threads(), static_cast<std::size_t>(kJobs));
    gate.open();
}

TEST(BlockingPool, BlockedJobsDoNotDelayALaterOne) {
    Gate gate;
    BlockingPool pool;
    for (int i = 0; i < 16; ++i) pool.spawn([&] { gate.arrive_and_wait(); });
    std::atomic<bool> ran{false};
    pool.spawn([&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
    gate.open();
}

TEST(BlockingPool, AnIdleThreadIsReused) {
    // A minute of allowed idling keeps the one thread from retiring between two jobs.
    BlockingPool pool(60s);
    std::mutex m;
    std::set<std::thread::id> ids;
    std::atomic<int> runs{0};
    for (int i = 0; i < 5; ++i) {
        pool.spawn([&] {
            std::scoped_lock lock(m);
            ids.insert(std::this_thread::get_id());
            ++runs;
        });
        // The job has run and its thread waits for the next one.
        ASSERT_TRUE(eventually([&] { return runs == i + 1 && pool.idle_threads() == 1; }));
    }
    EXPECT_EQ(pool.threads(), 1u);
    EXPECT_EQ(ids.size(), 1u);
}

TEST(BlockingPool, IdleThreadsRetire) {
    BlockingPool pool(50ms);
    Gate gate;
    for (int i = 0; i < 8; ++i) pool.spawn([&] { gate.arrive_and_wait(); });
    ASSERT_TRUE(gate.wait_arrivals(8, 20s));
    EXPECT_EQ(pool.threads(), 8u);
    gate.open();
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; })) << pool.threads();
    // A pool whose threads have all retired starts new ones.
    std::atomic<bool> ran{false};
    pool.spawn([&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(BlockingPool, AJobThatThrowsLeavesThePoolWorking) {
    BlockingPool pool(60s);
    std::atomic<bool> threw{false};
    pool.spawn([&] {
        threw = true;
        throw std::runtime_error("boom");
    });
    // The idle thread shows that the exception was caught inside the pool: one that escaped a
    // thread would have ended the process.
    ASSERT_TRUE(eventually([&] { return threw && pool.idle_threads() == 1; }));
    std::atomic<bool> ran{false};
    pool.spawn([&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPool, DestructionWaitsForRunningJobs) {
    std::atomic<int> finished{0};
    {
        BlockingPool pool;
        for (int i = 0; i < 4; ++i)
            pool.spawn([&] {
                std::this_thread::sleep_for(100ms);
                ++finished;
            });
    }
    EXPECT_EQ(finished.load(), 4);
}

TEST(BlockingPool, ManySpawnersAtOnceLoseNoJob) {
    constexpr int kSpawners = 8;
    constexpr int kEach = 200;
    std::atomic<int> done{0};
    {
        BlockingPool pool(20ms);
        // Declared after the pool, so these threads are joined first and all 1600 spawns (8 times
        // 200) are made before the pool's destructor starts.
        std::vector<std::jthread> spawners;
        for (int s = 0; s < kSpawners; ++s)
            spawners.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) pool.spawn([&] { ++done; });
            });
    }
    EXPECT_EQ(done.load(), kSpawners * kEach);
}

}  // namespace
}  // namespace orvalis::app
