/*
 * Turns a notification of a progress window into the action the window takes, using the atomics it
 * shares with the worker thread. Timer ticks read the byte counters, and a player's Cancel goes
 * back to the worker through `cancel_requested`. When the worker has ended, the window closes
 * through a Cancel click of its own, so the click branch checks `finished` first, or that click
 * would count as a request to stop.
 */
#include "windows_setup/progress.hpp"

#include <fmt/format.h>

#include <limits>

namespace orvalis::app {
namespace {

// Needs a nonzero `total`, which the Timer branch checks first. 5 of 20 bytes give 5000 / 20 =
// 250; 30 of 20 give 1500, capped at 1000.
std::uint32_t bar_position(std::uint64_t done, std::uint64_t total) {
    // A product beyond 64 bits counts as the largest 64-bit value.
    const std::uint64_t scaled = done > std::numeric_limits<std::uint64_t>::max() / kProgressRange
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : done * kProgressRange;
    const std::uint64_t pos = scaled / total;
    return static_cast<std::uint32_t>(pos > kProgressRange ? kProgressRange : pos);
}

}  // namespace

std::uint64_t whole_mib(std::uint64_t bytes) { return bytes / 1048576; }

DialogAction progress_dialog_callback(DialogNotification notification, InstallProgress& progress) {
    DialogAction a;
    switch (notification) {
        case DialogNotification::Created:
            if (progress.total.load() != 0) a.set_range = true;
            else a.start_marquee = true;
            break;
        case DialogNotification::Timer: {
            if (progress.finished.load()) {
                a.click_cancel = true;
                break;
            }
            const std::uint64_t total = progress.total.load();
            if (total == 0) break;
            const std::uint64_t done = progress.done.load();
            a.position = bar_position(done, total);
            a.content = fmt::format(fmt::runtime(kDownloadedFormat), whole_mib(done), whole_mib(total));
            break;
        }
        case DialogNotification::CancelClicked:
            if (progress.finished.load()) break;
            if (!progress.cancellable.load()) {
                a.keep_open = true;
                break;
            }
            progress.cancel_requested.store(true);
            break;
    }
    return a;
}

}  // namespace orvalis::app
