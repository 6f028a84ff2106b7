#pragma once

// The inside of `GtkShell`, shared by the files of this folder, one concern
// each: gtk_shell.cpp (start, the loop, work carried to the main thread),
// web_context.cpp (the web context, the page scheme, what a page may load),
// windows.cpp (making and closing windows), drawing.cpp (how the web views
// draw), bridge.cpp (the page bridge),
// window_ops.cpp (window operations of the page and of command bodies),
// reveal.cpp (a window mapped once its page is laid out),
// automation.cpp (WebDriver's web view), responsive.cpp (a web process that
// stops answering, and the web processes at the exit), events.cpp (events to listeners and
// pages), exit_restart.cpp (leaving the program and starting it again),
// web_helpers.cpp (WebKit's helper processes ended by pid at the exit).

#include "gtk/gtk_shell.hpp"
#include "platform/orphans.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::shell {

template <typename T>
struct GUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// One window with its web view; lives on the main thread.
struct ShellWindow {
    WindowSpec spec;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool page_requested = false;
    std::string key;  // carried by every bridge message of the top frame
    // The primary press on the view, and whether the page asked to move the
    // window by it (the move starts when the pointer moves).
    bool pressed = false;
    bool move_wanted = false;
    double press_x = 0, press_y = 0;            // in the view
    double press_root_x = 0, press_root_y = 0;  // on the screen
    // When the page was loaded again after its web process ended (monotonic µs).
    std::deque<gint64> reloads;
    // Whether the page has been laid out once; a window asked to show before
    // that is mapped when it has (or when the wait for it ends), and focused
    // then when that was asked for too.
    bool laid_out = false;
    bool show_pending = false;
    bool focus_pending = false;
    guint reveal_timer = 0;
    // While the web process does not answer: the wait before the notice,
    // and the notice (responsive.cpp).
    guint unanswered_timer = 0;
    GtkWidget* notice = nullptr;
};

// While the queued page events hold more text than this, a sender on
// another thread than the main one waits (events.cpp): a game that floods
// its console then waits on its pipe, as in a terminal, in place of piling
// up in memory here.
inline constexpr std::size_t kQueuedEventBytesLimit = std::size_t{4} << 20;

// Whether `uri` is a page of the launcher's own scheme and host.
bool is_app_page(const char* uri);

// The web context the windows share: website data under `data_dir`, the
// sandbox on, the page scheme (secure, open to CORS) answered by `serve`
// with `data`, and a memory cache, so that a page's preloads are fetched once.
WebKitWebContext* new_page_context(const std::filesystem::path& data_dir, WebKitURISchemeRequestCallback serve,
                                   gpointer data);

// Whether the web views draw without a GPU: Mesa is told to rasterise in
// software (`always_software`, the value of LIBGL_ALWAYS_SOFTWARE), or no
// render node in `dri_dir` can be opened. The views then draw without
// compositing (drawing.cpp). The second form asks this machine, once.
bool drawn_in_software(const char* always_software, const std::filesystem::path& dri_dir);
bool drawn_in_software();
// Whether a view is drawn composited: not when `disable_compositing` (the
// value of WEBKIT_DISABLE_COMPOSITING_MODE) is set, else under automation
// or with a GPU.
bool composites(const char* disable_compositing, bool automation, bool software);
// Whether WebKit is to be told to paint on the processor: without a GPU,
// unless `cpu_rendering` (the value of WEBKIT_SKIA_ENABLE_CPU_RENDERING) is
// already set, to either answer.
bool paints_on_processor(const char* cpu_rendering, bool software);

// Starts loading the launcher page into the window's view, once.
void request_page(ShellWindow& w);

// The bridge's answers to the page, as JSON text.
std::string reply_ok(const json::Value& value);
std::string reply_err(std::string_view text);

// A user content manager with the page bridge for `w`: the bridge script
// with the window's label, whether it is drawn without a GPU
// (`uncomposited`), a fresh key, and the message handler.
WebKitUserContentManager* make_bridge(ShellWindow& w, bool uncomposited);

// A command body's handle on the window `label`.
std::shared_ptr<app::Window> make_window_handle(GtkShell::Impl* impl, std::string label);

// web_helpers.cpp: whether a command line is one of WebKit's helpers (its
// web, network or GPU process, bare or behind bubblewrap, or the sandbox's
// bus proxy), and the SIGKILL of each such child of the program with all
// below it, stopped ones included (the program's exit).
bool is_web_helper(const std::vector<std::string>& argv);
void kill_web_helpers();

struct GtkShell::Impl {
    GtkShell* self = nullptr;
    AppContext context;
    ShellOptions options;
    std::shared_ptr<app::Dispatcher> dispatcher;
    WebKitWebContext* web = nullptr;
    GdkPixbuf* icon = nullptr;
    std::map<std::string, ShellWindow*, std::less<>> windows;  // main thread only
    std::mutex labels_mutex;
    std::vector<std::string> labels;  // open windows, for look-ups from any thread
    int exit_code = 0;
    bool quitting = false;
    guint deferred_pages_timer = 0;  // while hidden windows wait for their page
    // What waits for the first shown window (GtkShell::after_first_window).
    bool first_window_up = false;
    std::vector<std::function<void()>> after_first_window;
    void first_window_shown();
    // The program is its processes' subreaper: each web process that ends
    // leaves its sandbox's inner process to it, which this sweep reaps.
    platform::OrphanReaper orphans;
    guint orphan_timer = 0;
    static gboolean on_orphan_sweep(gpointer data);

    std::mutex listeners_mutex;
    std::vector<std::pair<std::string, NativeListener>> listeners;

    // Work carried to the main thread, run in the order posted.
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    bool drain_scheduled = false;
    // The page events at the back of `queue` that later events still join
    // (the array literal so far), and whether a frame's wait for them runs.
    std::shared_ptr<std::string> open_events;
    bool events_timer = false;
    // While the pages run a call of events, and the frame after it, the
    // queue waits (events.cpp): what is sent meanwhile joins the next call.
    guint events_in_flight = 0;
    bool events_held = false;
    unsigned events_round = 0;
    // The text of the queued page events; a sender on another thread waits
    // while it is over its limit (events.cpp), until the main thread takes
    // batches out or the program leaves (`events_closed`: nothing waits and
    // later events are dropped).
    std::size_t queued_event_bytes = 0;
    std::condition_variable events_room;
    bool events_closed = false;
    // The thread that made the shell and runs its loop: it never waits.
    std::thread::id main_thread = std::this_thread::get_id();

    void post(std::function<void()> work);
    // Queues one page event behind the work posted before it.
    // On another thread than the main one, waits first while the queued
    // events are over their limit.
    void post_event(std::string_view event, std::string_view payload);
    // The program leaves: every waiting sender is released, later events dropped.
    void close_events();
    static gboolean drain(gpointer data);
    static gboolean on_events_frame(gpointer data);
    static void on_events_done(GObject* view, GAsyncResult* result, gpointer data);
    static gboolean on_events_release(gpointer data);
    void events_finished(unsigned round);
    // Whether the web process of every window that shows the page still answers.
    bool pages_answer() const;
    // Runs `work` on the main thread and waits for its result.
    template <typename F>
    auto on_main(F work) -> decltype(work()) {
        if (g_main_context_is_owner(g_main_context_default())) return work();
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    // web_context.cpp
    void make_web_context();
    static void on_page_request(WebKitURISchemeRequest* request, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

    // windows.cpp
    ShellWindow* find(std::string_view label);
    void publish_labels();
    // How create makes a window.
    struct WindowStart {
        bool shown = true;         // revealed once its page is laid out
        bool automation = false;   // its web view driven by WebKitWebDriver
        bool page_at_once = true;  // else the page loads when request_page is called
    };
    ShellWindow* create(const WindowSpec& spec, WindowStart start);
    void request_deferred_pages();
    // Shows `w` once its page is laid out (reveal.cpp).
    void reveal(ShellWindow& w);
    static void on_page_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer);
    static void on_laid_out(GObject* source, GAsyncResult* result, gpointer);
    static gboolean on_reveal_limit(gpointer data);
    static gboolean on_deferred_pages_limit(gpointer data);
    static void on_destroy(GtkWidget* widget, gpointer data);
    static void on_view_close(WebKitWebView*, gpointer data);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
    void quit(int code);

    // bridge.cpp
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data);
    // Runs the page's command `name` and answers `reply` with its result.
    void invoke_for_page(const std::string& name, app::CallArgs args, WebKitScriptMessageReply* reply, JSCContext* js);

    // window_ops.cpp
    std::string window_op(ShellWindow& w, const std::string& op);
    static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data);
    static gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer data);
    static gboolean on_motion(GtkWidget* widget, GdkEventMotion* e, gpointer data);

    // responsive.cpp
    static void on_responsive_changed(GObject*, GParamSpec*, gpointer data);
    static void watch_unanswered(ShellWindow& w);
    static gboolean on_unanswered(gpointer data);
    // Ends the web process of every window (the program's exit).
    void end_web_processes();

    // automation.cpp
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data);

    // events.cpp
    void deliver(const std::string& batch);
};

}  // namespace orvalis::shell
