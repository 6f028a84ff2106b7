#pragma once

// The blocking pool of the command run time: every task's work runs here.
//
// The pool is elastic. A job handed to `spawn` starts at once on an idle
// thread, or on a new thread when none is idle, so a job that blocks for a
// long time (a sync waiting for the sync lock, a slow download) never delays
// another one. A thread that has found no work for `idle_keep` retires.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace orvalis::app {

class BlockingPool {
public:
    using Job = std::move_only_function<void()>;

    static constexpr std::chrono::milliseconds kDefaultIdleKeep{10000};

    explicit BlockingPool(std::chrono::milliseconds idle_keep = kDefaultIdleKeep);
    // Waits until every job handed in has finished and every thread has ended.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs `job` on a pool thread; never waits for other jobs. An exception
    // that leaves a job is dropped (callers that must answer catch their own).
    // When no thread at all can be started, the job runs on the caller's
    // thread rather than being lost.
    void spawn(Job job);

    // Threads alive (running a job or idle) and threads idle at this moment.
    std::size_t threads() const;
    std::size_t idle_threads() const;

    struct Shared;  // what the pool's threads share with it

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace orvalis::app
