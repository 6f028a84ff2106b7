#pragma once

#include "events/events.hpp"
#include "json/writer.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace orvalis::app::testing {

// Keeps every event as "NAME PAYLOAD" with the payload in compact JSON.
class RecordingSink final : public EventSink {
public:
    void emit(std::string_view event, const json::Value& payload) override {
        std::scoped_lock lock(mutex_);
        events_.push_back(std::string(event) + " " + json::write_compact(payload));
    }
    std::vector<std::string> events() const {
        std::scoped_lock lock(mutex_);
        return events_;
    }
    void clear() {
        std::scoped_lock lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace orvalis::app::testing
