#pragma once

// Events of a game's launch as a test reads them: each with its arrival time,
// and the console lines taken out of the launcher://mc-stdout batches.

#include "events/events.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvalis::app::testing {

struct SeenEvent {
    std::string name;
    json::Value payload;
    std::chrono::steady_clock::time_point at;
    std::string text() const { return name + " " + json::write_compact(payload); }
};

// How many console lines the launcher://mc-stdout batches among `evs` carry.
inline std::size_t line_count(const std::vector<SeenEvent>& evs) {
    std::size_t n = 0;
    for (const auto& e : evs)
        if (e.name == kStdoutEvent) n += e.payload.get("lines")->as_array().size();
    return n;
}

class GameEvents final : public EventSink {
public:
    void emit(std::string_view event, const json::Value& payload) override {
        {
            std::scoped_lock lock(mutex_);
            events_.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
        }
        changed_.notify_all();
    }

    std::vector<SeenEvent> events() const {
        std::scoped_lock lock(mutex_);
        return events_;
    }

    // Waits until `done` holds for the events seen so far.
    bool wait_for(const std::function<bool(const std::vector<SeenEvent>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(events_); });
    }

    bool wait_exited(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        return wait_for([](const auto& evs) { return count_state(evs, "exited") > 0; }, limit);
    }

    static int count_state(const std::vector<SeenEvent>& evs, std::string_view state) {
        int n = 0;
        for (const auto& e : evs)
            if (e.name == kStateEvent && e.payload.string_at("state") == state) ++n;
        return n;
    }

    // The console lines of every batch in order, as "[isStderr,line]" texts.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (e.name != kStdoutEvent) continue;
            for (const auto& l : e.payload.get("lines")->as_array()) out.push_back(json::write_compact(l));
        }
        return out;
    }

    // The sizes of the console batches in order.
    std::vector<std::size_t> batch_sizes() const {
        std::vector<std::size_t> out;
        for (const auto& e : events())
            if (e.name == kStdoutEvent) out.push_back(e.payload.get("lines")->as_array().size());
        return out;
    }

    // The state events ("launching", "running", "exited") as compact texts.
    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.name == kStateEvent) out.push_back(json::write_compact(e.payload));
        return out;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<SeenEvent> events_;
};

}  // namespace orvalis::app::testing
