/*
 * Carries out prompts, progress and page opening through the callables and opener given at
 * construction, with a fixed fallback where one is empty. The progress paths run on the calling
 * thread and watch the atomic flags in InstallProgress that the worker sets.
 */
#include "windows_setup/environment.hpp"

#include <fmt/format.h>

#include <thread>

namespace orvalis::app {

std::string_view icon_name(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Information: return "information";
        case PromptIcon::Warning: return "warning";
        case PromptIcon::Error: return "error";
    }
    // Reached only by a value outside the enumerators.
    return "information";
}

// Blocks until the callback asks for a Cancel click. The callback runs before each sleep, so a
// reason to close that already exists ends the loop without waiting a tick.
void run_progress_timer(InstallProgress& progress, std::chrono::milliseconds tick,
                        const std::function<void(InstallProgress&)>& after_created) {
    (void)progress_dialog_callback(DialogNotification::Created, progress);
    if (after_created) {
        after_created(progress);
        // A Cancel that was honoured closes the window at once.
        if (progress.cancel_requested.load()) return;
    }
    for (;;) {
        if (progress_dialog_callback(DialogNotification::Timer, progress).click_cancel) return;
        std::this_thread::sleep_for(tick);
    }
}

LinuxWebview2Environment::LinuxWebview2Environment(std::shared_ptr<platform::Opener> opener, Asker ask,
                                                   ProgressShower show)
    : opener_(std::move(opener)), ask_(std::move(ask)), show_(std::move(show)) {}

bool LinuxWebview2Environment::ask_yes_no(std::string_view text, PromptIcon icon) {
    // Without an asker the answer is No, so ensure_webview2 stops at its first prompt and installs
    // nothing.
    return ask_ ? ask_(text, icon) : false;
}

void LinuxWebview2Environment::show_progress_dialog(std::string_view instruction, std::string_view content,
                                                    const std::shared_ptr<InstallProgress>& progress) {
    if (show_) return show_(instruction, content, progress);
    // No window: wait for the operation, which cannot be cancelled then.
    while (!progress->finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void LinuxWebview2Environment::open_url(std::string_view url) {
    if (opener_) (void)opener_->open(url);
}

std::string LinuxWebview2Environment::bootstrapper() { return stand_in_bootstrapper(0); }

// A code of 3 gives a script whose second line is "exit 3"; a non-zero code lets the failure path
// be exercised.
std::string stand_in_bootstrapper(int code) { return fmt::format("#!/bin/sh\nexit {}\n", code); }

}  // namespace orvalis::app
