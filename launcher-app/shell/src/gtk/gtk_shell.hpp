#pragma once

// The launcher's windows on GTK 3 + WebKitGTK 4.1: the web context with the
// page scheme, the three windows, the page bridge and events.
//
// Everything here but `Shell`'s methods and `emit` runs on the main thread
// (the one that runs the GTK loop); those two carry their work there.

#include "assets/asset_store.hpp"
#include "commands/dispatcher.hpp"
#include "events/events.hpp"
#include "host/shell.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::shell {

// The fixed description of one window.
struct WindowSpec {
    std::string_view label;
    std::string_view title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;  // 0: no minimum
    bool resizable = false;
    bool visible = false;
};

inline constexpr std::string_view kProductName = "Orvalis";
inline constexpr WindowSpec kMainSpec{"main", kProductName, 1180, 700, 1080, 600, true, false};
inline constexpr WindowSpec kBootSpec{"boot", kProductName, 460, 372, 0, 0, false, true};
inline constexpr WindowSpec kUpdaterSpec{"updater", "Обновление Orvalis", 520, 340, 0, 0, false, true};

// The window of `label`, or nullptr when the program has none of that name.
const WindowSpec* window_spec(std::string_view label);

// Texts of refused page requests.
inline constexpr std::string_view kWindowOpDenied = "window.{} not allowed";
inline constexpr std::string_view kWindowExists = "a window with label `{}` already exists";
inline constexpr std::string_view kBridgeRefused = "the page bridge serves only the top frame of app://localhost";

// Without a GPU, tells WebKit to paint the pages on the processor
// (WEBKIT_SKIA_ENABLE_CPU_RENDERING, unless the environment already says
// otherwise), so no page is rasterised through Mesa's software GL (drawing.cpp).
// Called first in main: it sets the environment, so no other thread may run yet.
void paint_on_processor_without_gpu();

// The application context that start-up builds once on its own thread.
struct AppContext {
    std::string identifier;
    std::vector<WindowSpec> windows;   // declared at start: main, boot
    std::vector<std::string> schemes;  // deep-link schemes
    const AssetStore* assets = nullptr;
};
AppContext build_context();

struct ShellOptions {
    std::filesystem::path data_dir;                      // the web view data go below <data>/webview
    std::optional<std::string> automation;               // the label of the automation web view
    std::vector<std::string> argv;                       // for a restart
    std::function<void()> before_exit;                   // waits for an update swap
    std::function<void()> before_restart;                // lets the new copy be the first (the single-instance socket)
    std::function<void(std::string_view url)> open_url;  // http(s) links
};

class GtkShell final : public app::Shell, public app::EventSink, public std::enable_shared_from_this<GtkShell> {
public:
    static constexpr std::string_view kName = "webkitgtk";

    GtkShell(AppContext context, ShellOptions options);
    ~GtkShell() override;

    // Main thread, once: the web context and, outside automation, the declared windows.
    void start(std::shared_ptr<app::Dispatcher> dispatcher);
    // Runs the GTK loop until an exit; answers the exit code.
    int run();
    // Main thread: `work` runs once on the loop when the first shown window
    // has been laid out and mapped (at most a few seconds after the start),
    // at once when that has passed or no window is to wait for: until then
    // the first window has the processors to itself.
    void after_first_window(std::function<void()> work);

    // Shell
    std::shared_ptr<app::Window> window(std::string_view label) override;
    bool request_exit(int code) override;
    [[noreturn]] void exit_now(int code) override;
    [[noreturn]] void restart() override;
    // Exit clean-up, the single-instance socket released, then `executable`
    // started with the same arguments (nothing when none or when it fails); exit 0.
    [[noreturn]] void restart_from(const std::optional<std::filesystem::path>& executable) override;
    std::string_view name() const override { return kName; }
    std::string version() const override;
    app::WindowResult create_window(std::string_view label) override;
    // A modal box with "Да" and "Нет" over the main window (questions.cpp).
    bool ask_player(std::string_view question) override;

    // EventSink: first to the native listeners of the event, on the
    // sender's thread during the call, then to every window, in the order of
    // each sender's calls.
    void emit(std::string_view event, const json::Value& payload) override;

    // A native listener of `event`, given the payload as compact JSON text;
    // it stays subscribed for the life of the shell.
    using NativeListener = std::function<void(std::string_view payload)>;
    void listen(std::string_view event, NativeListener listener);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvalis::shell
