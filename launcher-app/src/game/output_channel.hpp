#pragma once

// The link between a game's output readers and its forwarder: an unbounded
// first-in first-out queue of lines with several sending ends and one
// receiving end. Each sender's lines keep their order.

#include "events/events.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace orvalis::app {

// One line of game output: which stream, and the text.
using OutputLine = StdoutLine;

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
        // Queues the lines in order. False when the receiving end is gone
        // (the lines are dropped).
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
