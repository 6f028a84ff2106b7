/*
 * Keeps one process-wide record of the update's current step, which the applying thread writes and
 * any other thread may read as JSON. Each report replaces the whole record under its mutex, so a
 * reader never sees the stage of one step with the numbers of another.
 */
#include "selfupdate/apply_progress.hpp"

#include <mutex>
#include <utility>

namespace orvalis::app {
namespace {

struct Progress {
    std::mutex mutex;
    std::string stage = "idle";
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::string text;
};

// Never destroyed: an apply may still report while the program exits.
Progress& progress() {
    static auto* p = new Progress;
    return *p;
}

// The defaults clear what a step does not set: a new download starts again at 0 of 0 and drops the
// text of an earlier failure.
void set(std::string stage, std::uint64_t done = 0, std::uint64_t total = 0, std::string text = {}) {
    Progress& p = progress();
    std::scoped_lock lock(p.mutex);
    p.stage = std::move(stage);
    p.bytes_done = done;
    p.bytes_total = total;
    p.text = std::move(text);
}

}  // namespace

void apply_started() { set("downloading"); }
void apply_downloading(std::uint64_t bytes_done, std::uint64_t bytes_total) {
    set("downloading", bytes_done, bytes_total);
}
void apply_installing() { set("installing"); }
void apply_finished(std::string text) { set("done", 0, 0, std::move(text)); }
void apply_failed(std::string text) { set("failed", 0, 0, std::move(text)); }

json::Value apply_progress() {
    Progress& p = progress();
    std::scoped_lock lock(p.mutex);
    json::Map o;
    if (p.stage == "downloading") {
        o.set("bytesDone", p.bytes_done);
        o.set("bytesTotal", p.bytes_total);
    }
    o.set("stage", p.stage);
    if (p.stage == "done" || p.stage == "failed") o.set("text", p.text);
    return o;
}

}  // namespace orvalis::app
