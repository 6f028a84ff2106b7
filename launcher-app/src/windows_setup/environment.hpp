#pragma once

// What the web-runtime provisioning asks of the system: whether the runtime
// is there, yes/no prompts, the progress window, the browser, and the
// bootstrapper carried in the program.

#include "platform/opener.hpp"
#include "windows_setup/progress.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvalis::app {

enum class PromptIcon {
    Information,
    Warning,
    Error,
};
// "information", "warning", "error"
std::string_view icon_name(PromptIcon icon);

class Webview2Environment {
public:
    virtual ~Webview2Environment() = default;
    // The presence test of the installed runtime.
    virtual bool runtime_present() = 0;
    // A modal prompt with the caption "Orvalis" and the buttons Yes and No; true for Yes.
    virtual bool ask_yes_no(std::string_view text, PromptIcon icon) = 0;
    // Shows the modal progress window on the calling thread, runs
    // `progress_dialog_callback` on its timer, and returns once it has closed.
    virtual void show_progress_dialog(std::string_view instruction, std::string_view content,
                                      const std::shared_ptr<InstallProgress>& progress) = 0;
    // Opens a web page in the browser; failures are ignored.
    virtual void open_url(std::string_view url) = 0;
    // The bytes of the bootstrapper carried in the program.
    virtual std::string bootstrapper() = 0;
};

// How a progress window without a display behaves: it sees the window's
// notifications (Created first, then Timer every `tick`) and closes when the
// callback clicks Cancel. `after_created` runs once the window has been
// created, for a player who presses Cancel at once.
void run_progress_timer(InstallProgress& progress, std::chrono::milliseconds tick,
                        const std::function<void(InstallProgress&)>& after_created = {});

// The runtime this build shows pages with (WebKitGTK) is linked in, so it is
// always present. Prompts and the progress window are the shell's: without
// them every prompt answers No and progress runs without a window.
class LinuxWebview2Environment final : public Webview2Environment {
public:
    using Asker = std::function<bool(std::string_view text, PromptIcon icon)>;
    using ProgressShower = std::function<void(std::string_view instruction, std::string_view content,
                                              const std::shared_ptr<InstallProgress>& progress)>;

    explicit LinuxWebview2Environment(std::shared_ptr<platform::Opener> opener, Asker ask = {},
                                      ProgressShower show = {});

    bool runtime_present() override { return true; }
    bool ask_yes_no(std::string_view text, PromptIcon icon) override;
    void show_progress_dialog(std::string_view instruction, std::string_view content,
                              const std::shared_ptr<InstallProgress>& progress) override;
    void open_url(std::string_view url) override;
    // A stand-in that succeeds at once: there is nothing to install.
    std::string bootstrapper() override;

private:
    std::shared_ptr<platform::Opener> opener_;
    Asker ask_;
    ProgressShower show_;
};

// The stand-in bootstrapper: a shell script that exits with `code`.
std::string stand_in_bootstrapper(int code);

}  // namespace orvalis::app
