#pragma once

// The state one installer download or run shares with its progress window,
// and the window's reaction to each of its notifications.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

// Shared by the worker thread and the progress window for one operation;
// every field is read and written atomically.
struct InstallProgress {
    std::atomic<std::uint64_t> done{0};   // bytes written so far
    std::atomic<std::uint64_t> total{0};  // expected bytes; 0: unknown
    std::atomic<bool> finished{false};    // the worker has ended (its last action)
    std::atomic<bool> cancel_requested{false};
    std::atomic<bool> cancellable{true};
};

inline constexpr std::string_view kDownloadedFormat = "Скачано {} МБ из {} МБ";
inline constexpr std::uint32_t kProgressRange = 1000;

enum class DialogNotification {
    Created,
    Timer,
    CancelClicked,
};

// What the window does in answer to one notification.
struct DialogAction {
    bool set_range = false;      // range 0..kProgressRange
    bool start_marquee = false;  // a moving bar: no known total
    std::optional<std::uint32_t> position;
    std::optional<std::string> content;  // replaces the content text
    bool click_cancel = false;           // close the window through its Cancel button
    bool keep_open = false;              // refuse a Cancel click
    friend bool operator==(const DialogAction&, const DialogAction&) = default;
};

// Created: the range when `total` is known, else the marquee. Timer: close
// once `finished`; else with a known total the position (done * 1000 / total,
// at most 1000) and "Скачано {} МБ из {} МБ". Cancel clicked before
// `finished`: kept open when not cancellable, else `cancel_requested` is set
// and the window closes; after `finished` it only closes.
DialogAction progress_dialog_callback(DialogNotification notification, InstallProgress& progress);

// Whole MiB (bytes / 1,048,576, rounded down).
std::uint64_t whole_mib(std::uint64_t bytes);

}  // namespace orvalis::app
