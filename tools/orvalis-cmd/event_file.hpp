/*
 * Declares an event sink that owns an already open stream: the constructor takes it over, the
 * destructor closes it, and copying is deleted so that it cannot be closed twice.
 */
#pragma once

#include "events/events.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace orvalis::tools {

// Appends each event as one JSON line {"event":NAME,"payload":VALUE}.
class EventFile final : public app::EventSink {
public:
    explicit EventFile(std::FILE* file) : file_(file) {}
    ~EventFile() override;
    EventFile(const EventFile&) = delete;
    EventFile& operator=(const EventFile&) = delete;

    void emit(std::string_view event, const json::Value& payload) override;

private:
    std::mutex mutex_;
    std::FILE* file_;
};

}  // namespace orvalis::tools
