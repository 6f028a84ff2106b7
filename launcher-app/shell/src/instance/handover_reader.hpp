#pragma once

// The running copy's side of the single-instance guard on the GLib main loop:
// every later start's connection is read on its own, without ever waiting in
// the loop, and is dropped when it has not sent its whole message within the
// time limit. A peer that connects and sends nothing therefore costs the
// windows nothing, and holds up no other start.

#include "instance/single_instance.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace orvalis::shell {

class HandoverReader {
public:
    using Handler = std::function<void(const SecondStart&)>;

    // Watches `guard` (which must outlive the reader) on the thread-default
    // main context; `on_start` runs there for each valid message.
    HandoverReader(InstanceGuard& guard, Handler on_start,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    ~HandoverReader();
    HandoverReader(const HandoverReader&) = delete;
    HandoverReader& operator=(const HandoverReader&) = delete;

    // Connections taken and not yet read to their end or dropped.
    std::size_t reading() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orvalis::shell
