#pragma once

// Where the native side's named events go (the windows, a test, orvalis-cmd's
// event file).

#include "json/value.hpp"

#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kStateEvent = "launcher://state";

class EventSink {
public:
    virtual ~EventSink() = default;
    // Delivers one event. Sending is best effort: a sink that cannot deliver
    // drops the event, and callers never learn of it.
    virtual void emit(std::string_view event, const json::Value& payload) = 0;
};

// Drops every event.
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, const json::Value&) override {}
};

}  // namespace orvalis::app
