#pragma once

// What command bodies may ask of the window shell: the windows by label, the
// end of the program, a restart, and the shell's own name and version.
//
// The program's shell (GTK + WebKitGTK) implements it over real windows;
// `HeadlessShell` serves orvalis-cmd and tests that need no windows. Window
// operations may be asked from any thread; a shell that must do them on its
// window thread carries them there itself.

#include "errors/errors.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

// The three windows the launcher knows by label.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kBootWindow = "boot";
inline constexpr std::string_view kUpdaterWindow = "updater";

// A window operation: done, or the shell's sentence of why not (a Message).
using WindowResult = std::expected<void, core::CoreError>;

class Window {
public:
    virtual ~Window() = default;
    virtual std::string_view label() const = 0;
    virtual WindowResult center() = 0;
    virtual WindowResult show() = 0;
    virtual WindowResult focus() = 0;
    virtual WindowResult unminimize() = 0;
    // Asks the window to close (it may already be gone when this returns).
    virtual WindowResult close() = 0;
};

class Shell {
public:
    virtual ~Shell() = default;

    // The open window with this label, or null when there is none (never
    // created, or closed).
    virtual std::shared_ptr<Window> window(std::string_view label) = 0;

    // Asks the event loop to end after the current command; the process then
    // exits with `code`. False when the request cannot be delivered.
    virtual bool request_exit(int code) = 0;
    // Runs the shell's exit clean-up (resources released, windows hidden) and
    // ends the process with `code` now.
    virtual void exit_now(int code) = 0;
    // Runs the exit clean-up, starts a new copy of the program with the same
    // arguments (a failure to start it is ignored) and ends this one with
    // code 0.
    virtual void restart() = 0;
    // The restart of restart_app: as restart(), but the new copy is started
    // from `executable`, the program's own path as it was started (after a
    // self-update that file holds the new build, while the running image is
    // the old copy); none starts nothing. A shell that does not override it
    // restarts through restart().
    virtual void restart_from(const std::optional<std::filesystem::path>& executable);

    // Creates the window with this label ("updater") from its fixed settings:
    // visible, focused, loading the launcher's page. Fails with the shell's
    // text, for example when the window already exists or there is no display.
    virtual WindowResult create_window(std::string_view label);

    // A yes/no question to the player in the main window, asked from a thread
    // that may block (never the window thread): true only for the player's
    // yes. A shell that cannot ask answers no.
    virtual bool ask_player(std::string_view question);

    // The name of the webview shell and its version text, as smoke_ping reports them.
    virtual std::string_view name() const = 0;
    virtual std::string version() const = 0;
};

// A shell without windows: every look-up finds none. An exit request is
// recorded for the caller's loop to act on (`requested_exit`); `exit_now` and
// the restarts flush the standard streams and end the process at once
// (a restart with code 0, starting nothing).
class HeadlessShell final : public Shell {
public:
    static constexpr std::string_view kName = "headless";

    std::shared_ptr<Window> window(std::string_view label) override;
    bool request_exit(int code) override;
    void exit_now(int code) override;
    void restart() override;
    void restart_from(const std::optional<std::filesystem::path>& executable) override;
    std::string_view name() const override { return kName; }
    std::string version() const override;

    // The code of the first exit request, if one came.
    std::optional<int> requested_exit() const;

private:
    static constexpr int kNoExit = -1;  // exit codes are 0..255
    std::atomic<int> exit_code_{kNoExit};
};

}  // namespace orvalis::app
