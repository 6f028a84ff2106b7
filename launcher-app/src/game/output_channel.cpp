/*
 * Both kinds of end own one Shared block by shared_ptr, so it lives until the last end is gone.
 * Its mutex guards the queue and the counts; `ready` wakes the receiver for lines or the last
 * sender's end, `space` wakes senders once the queue is emptied or the receiver is gone.
 */
#include "game/output_channel.hpp"

#include <condition_variable>
#include <mutex>

namespace orvalis::app {

struct OutputChannel::Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable space;
    std::deque<OutputLine> queue;
    std::size_t bytes = 0;  // text bytes in the queue
    // Starts at 1 for the Sender built in make(), whose constructor does not count. Copies add
    // one; a move leaves the count alone, as the emptied source is skipped in the destructor.
    int senders = 1;
    bool receiver_alive = true;
};

std::pair<OutputChannel::Sender, OutputChannel::Receiver> OutputChannel::make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
}

OutputChannel::Sender::Sender(const Sender& other) : shared_(other.shared_) {
    if (!shared_) return;
    std::scoped_lock lock(shared_->mutex);
    ++shared_->senders;
}

OutputChannel::Sender::~Sender() {
    if (!shared_) return;
    bool last;
    {
        std::scoped_lock lock(shared_->mutex);
        last = --shared_->senders == 0;
    }
    if (last) shared_->ready.notify_all();
}

bool OutputChannel::Sender::send(std::vector<OutputLine>&& lines) const {
    if (lines.empty()) return true;
    {
        std::unique_lock lock(shared_->mutex);
        // Tests what is queued, not what is coming: with 8191 lines queued, a batch of 100 still
        // goes in whole and the next send waits. Asking for room for the batch would block one
        // larger than the limit forever.
        shared_->space.wait(lock, [&] {
            return !shared_->receiver_alive ||
                   (shared_->queue.size() < kChannelLines && shared_->bytes < kChannelBytes);
        });
        if (!shared_->receiver_alive) return false;
        for (auto& line : lines) {
            shared_->bytes += line.text.size();
            shared_->queue.push_back(std::move(line));
        }
    }
    shared_->ready.notify_one();
    return true;
}

OutputChannel::Receiver::~Receiver() {
    if (!shared_) return;
    {
        std::scoped_lock lock(shared_->mutex);
        // Set under the mutex, or a sender between its test and its sleep could miss the wake-up
        // below.
        shared_->receiver_alive = false;
        shared_->queue.clear();
        shared_->bytes = 0;
    }
    shared_->space.notify_all();
}

OutputChannel::Receiver::Result OutputChannel::Receiver::receive(std::deque<OutputLine>& out,
                                                                 std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait_until(lock, deadline, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    // Tested before the sender count, so the last sender's lines are delivered first and Closed
    // comes on a later call.
    if (!shared_->queue.empty()) {
        // The swap keeps the lock short, but fits only an empty `out`: older lines would land back
        // in the queue.
        if (out.empty()) {
            out.swap(shared_->queue);
        } else {
            for (auto& line : shared_->queue) out.push_back(std::move(line));
            shared_->queue.clear();
        }
        shared_->bytes = 0;
        lock.unlock();
        shared_->space.notify_all();
        return Result::Lines;
    }
    return shared_->senders == 0 ? Result::Closed : Result::Timeout;
}

}  // namespace orvalis::app
