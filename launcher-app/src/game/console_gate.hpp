#pragma once

// The order in which a game's console and its end reach the page. Console
// batches go out only while the gate is open, one at a time; the game's end
// (a kill, or the exit watcher seeing the process gone) closes it, so no line
// shows after "exited", nor among the lines of a relaunch that follows. The
// forwarder marks the console drained after its last batch, so that the
// watcher can let the lines a game wrote before its end go out first.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvalis::app {

class ConsoleGate {
public:
    // Runs `send` while the gate is open, holding it so that a close waits
    // for it; false, without running it, once the gate is closed.
    template <class Send>
    bool while_open(Send&& send) {
        std::scoped_lock lock(mutex_);
        if (closed_ || closing_.load()) return false;
        send();
        return true;
    }

    // Lines from now on are dropped.
    void close() {
        std::scoped_lock lock(mutex_);
        closed_ = true;
    }

    // Lines from now on are dropped, without waiting for a batch on its
    // way: for the shell's main thread (a kill), which a sender waits on
    // while the queue of page events is full. The game's end still closes
    // the gate with `close`, so no line shows after "exited".
    void close_now() { closing_.store(true); }

    // The forwarder has sent its last batch: every pipe of the game has ended.
    void mark_drained() {
        {
            std::scoped_lock lock(mutex_);
            drained_ = true;
        }
        changed_.notify_all();
    }

    // Waits until the console is drained or `limit` has passed.
    bool wait_drained(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return drained_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    std::atomic<bool> closing_{false};
    bool drained_ = false;
};

}  // namespace orvalis::app
