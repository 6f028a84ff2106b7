#include "host/blocking_pool.hpp"

#include "crypto/random.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvalis::app {

// Shared by the pool object and its threads, so that a thread may finish its
// last steps after the pool object is gone.
struct BlockingPool::Shared {
    explicit Shared(std::chrono::milliseconds keep) : idle_keep(keep) {}

    const std::chrono::milliseconds idle_keep;
    mutable std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_ended;
    std::deque<Job> queue;
    std::size_t threads = 0;
    std::size_t waiting = 0;  // threads blocked in work_ready
    bool stopping = false;
};

namespace {

void run_job(BlockingPool::Job& job) noexcept {
    try {
        job();
    } catch (...) {
        // A job's failure is the job's business; the thread lives on.
    }
}

void worker(const std::shared_ptr<BlockingPool::Shared>& s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        if (!s->queue.empty()) {
            BlockingPool::Job job = std::move(s->queue.front());
            s->queue.pop_front();
            lock.unlock();
            run_job(job);
            job = nullptr;  // the job's captures are released outside the lock
            lock.lock();
            continue;
        }
        if (s->stopping) break;
        ++s->waiting;
        bool got = s->work_ready.wait_for(lock, s->idle_keep, [&] { return !s->queue.empty() || s->stopping; });
        --s->waiting;
        if (!got) break;  // idle for idle_keep: retire
    }
    // Whoever waits for the pool to end must find nothing of this thread left behind.
    lock.unlock();
    core::release_crypto_thread_state();
    lock.lock();
    if (--s->threads == 0) s->all_ended.notify_all();
}

}  // namespace

BlockingPool::BlockingPool(std::chrono::milliseconds idle_keep) : shared_(std::make_shared<Shared>(idle_keep)) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->work_ready.notify_all();
    shared_->all_ended.wait(lock, [&] { return shared_->threads == 0; });
}

void BlockingPool::spawn(Job job) {
    std::unique_lock lock(shared_->mutex);
    shared_->queue.push_back(std::move(job));
    // Each waiting thread takes one queued job; a job beyond them gets a
    // thread of its own.
    if (shared_->waiting >= shared_->queue.size()) {
        shared_->work_ready.notify_one();
        return;
    }
    ++shared_->threads;
    try {
        std::thread([s = shared_] { worker(s); }).detach();
    } catch (const std::system_error&) {
        --shared_->threads;
        if (shared_->threads > 0) return;  // a busy thread takes it when it is free
        Job mine = std::move(shared_->queue.back());
        shared_->queue.pop_back();
        lock.unlock();
        run_job(mine);
    }
}

std::size_t BlockingPool::threads() const {
    std::scoped_lock lock(shared_->mutex);
    return shared_->threads;
}

std::size_t BlockingPool::idle_threads() const {
    std::scoped_lock lock(shared_->mutex);
    return shared_->waiting;
}

}  // namespace orvalis::app
