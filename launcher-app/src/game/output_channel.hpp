#pragma once

// The link between a game's output readers and its forwarder: a bounded
// first-in first-out queue of lines with several sending ends and one
// receiving end. Each sender's lines keep their order. A send waits while
// the queue is full, so a game that writes faster than its console shows
// waits at its pipe, as it would at a terminal, and nothing is dropped.

#include "events/events.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace orvalis::app {

// One line of game output: which stream, and the text.
using OutputLine = StdoutLine;

// The queue is full at this many lines or this many bytes of text; a send
// that finds it full waits until the receiver has taken what is there.
inline constexpr std::size_t kChannelLines = 8192;
inline constexpr std::size_t kChannelBytes = 4 * 1024 * 1024;

class OutputChannel {
    struct Shared;

public:
    class Sender {
    public:
        Sender(const Sender& other);
        Sender(Sender&& other) noexcept = default;
        Sender& operator=(const Sender&) = delete;
        Sender& operator=(Sender&&) = delete;
        ~Sender();
        // Queues the lines in order, first waiting while the queue is full.
        // False when the receiving end is gone (the lines are dropped).
        bool send(std::vector<OutputLine>&& lines) const;

    private:
        friend class OutputChannel;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };

    class Receiver {
    public:
        enum class Result { Lines, Timeout, Closed };
        Receiver(Receiver&& other) noexcept = default;
        Receiver& operator=(Receiver&&) = delete;
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver();
        // Waits until `deadline` for lines and moves every queued one to the
        // end of `out`. Closed: every sender is gone and nothing is queued.
        Result receive(std::deque<OutputLine>& out, std::chrono::steady_clock::time_point deadline);

    private:
        friend class OutputChannel;
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, Receiver> make();
};

}  // namespace orvalis::app
