#include "gtk/gtk_shell.hpp"

#include "assets/page.hpp"
#include "bridge_js.hpp"
#include "crypto/base64.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/executable.hpp"
#include "platform/spawn.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <utility>

namespace orvalis::shell {
namespace {

template <typename T>
struct GUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

std::string reply_ok(const json::Value& value) {
    std::string out = "{\"ok\":";
    out += json::write_compact(value);
    out += '}';
    return out;
}

std::string reply_err(std::string_view text) {
    std::string out = "{\"err\":";
    json::append_quoted(out, text);
    out += '}';
    return out;
}

bool is_app_page(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    return u == kPageOrigin || u.starts_with(std::string(kPageOrigin) + "/");
}

// A fresh 128-bit key in hexadecimal; a window whose key cannot be drawn
// answers no bridge message at all.
std::string new_bridge_key() {
    std::array<std::uint8_t, 16> bytes{};
    if (!core::random_bytes(bytes)) return {};
    return core::hex_encode(bytes);
}

bool same_key(std::string_view given, std::string_view expected) {
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

bool is_web_link(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    return u.starts_with("http://") || u.starts_with("https://");
}

}  // namespace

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
};

namespace {

// Starts loading the launcher page into the window's view, once.
void request_page(ShellWindow& w) {
    if (w.page_requested) return;
    w.page_requested = true;
    webkit_web_view_load_uri(w.view, std::string(kPageUrl).c_str());
}

// How long a hidden window's page waits at most for the first shown page.
constexpr guint kDeferredPageLimitMs = 5000;

}  // namespace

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

    std::mutex listeners_mutex;
    std::vector<std::pair<std::string, NativeListener>> listeners;

    // Work carried to the main thread, run in the order posted.
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    bool drain_scheduled = false;

    void post(std::function<void()> work) {
        std::lock_guard lock(queue_mutex);
        queue.push_back(std::move(work));
        if (!drain_scheduled) {
            drain_scheduled = true;
            // Never run at once (as g_main_context_invoke would on the main
            // thread): the caller may be inside a handler, holding this lock.
            g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, this, nullptr);
        }
    }
    static gboolean drain(gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(impl->queue_mutex);
                if (impl->queue.empty()) {
                    impl->drain_scheduled = false;
                    return G_SOURCE_REMOVE;
                }
                work = std::move(impl->queue.front());
                impl->queue.pop_front();
            }
            work();
        }
    }
    // Runs `work` on the main thread and waits for its result.
    template <typename F>
    auto on_main(F work) -> decltype(work()) {
        if (g_main_context_is_owner(g_main_context_default())) return work();
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    void publish_labels() {
        std::lock_guard lock(labels_mutex);
        labels.clear();
        for (const auto& [label, _] : windows) labels.push_back(label);
    }

    // --- web context and page scheme -------------------------------------------------

    void make_web_context() {
        const auto base = (options.data_dir / "webview").string();
        const auto cache = (options.data_dir / "webview" / "cache").string();
        GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
            "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
        web = webkit_web_context_new_with_website_data_manager(data.get());
        webkit_web_context_set_sandbox_enabled(web, TRUE);
        webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(web, std::string(kPageScheme).c_str(), &Impl::on_page_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
        webkit_security_manager_register_uri_scheme_as_secure(security, "app");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
        if (options.automation) {
            webkit_web_context_set_automation_allowed(web, TRUE);
            g_signal_connect(web, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
        }
    }

    static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        if (!is_app_page(uri)) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        PageResponse page = serve_page(*impl->context.assets, uri);
        const auto size = static_cast<gint64>(page.body.size());
        auto* body = new std::string(std::move(page.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
        webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status), nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_set_content_type(headers, page.content_type.c_str(), nullptr);
        for (const auto& [k, v] : page.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // --- windows ------------------------------------------------------------------------

    ShellWindow* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second;
    }

    // Creates the window `spec` with its web view, made for automation when
    // `automation`; the page loads at once when `load_page`, else when
    // request_page is called for the window.
    ShellWindow* create(const WindowSpec& spec, bool show, bool automation, bool load_page = true) {
        auto* w = new ShellWindow;
        w->spec = spec;
        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* win = GTK_WINDOW(w->window);
        gtk_window_set_title(win, std::string(spec.title).c_str());
        gtk_window_set_default_size(win, spec.width, spec.height);
        gtk_window_set_resizable(win, spec.resizable);
        if (!spec.resizable) gtk_widget_set_size_request(w->window, spec.width, spec.height);
        if (spec.min_width > 0) {
            GdkGeometry hints{};
            hints.min_width = spec.min_width;
            hints.min_height = spec.min_height;
            gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        gtk_window_set_decorated(win, FALSE);
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
        gtk_widget_set_app_paintable(w->window, TRUE);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window))) {
            gtk_widget_set_visual(w->window, rgba);
        }
        gtk_widget_set_name(w->window, std::string(spec.label).c_str());

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        std::string script(kBridgeScript);
        std::string label_literal;
        json::append_quoted(label_literal, spec.label);
        script.replace(script.find("LABEL;"), 5, label_literal);
        w->key = new_bridge_key();
        std::string key_literal;
        json::append_quoted(key_literal, w->key);
        script.replace(script.find("KEY;"), 3, key_literal);
        WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
        g_signal_connect(content, "script-message-with-reply-received::orvalis", G_CALLBACK(&Impl::on_message), w);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvalis", nullptr);

        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                               "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
        g_object_unref(content);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
        WebKitSettings* settings = webkit_web_view_get_settings(w->view);
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
        g_signal_connect(w->view, "create", G_CALLBACK(&Impl::on_create), this);
        g_signal_connect(w->view, "close", G_CALLBACK(&Impl::on_view_close), w);
        g_object_set_data(G_OBJECT(w->view), "orvalis-impl", this);
        g_signal_connect(w->view, "button-press-event", G_CALLBACK(&Impl::on_press), w);
        g_signal_connect(w->view, "button-release-event", G_CALLBACK(&Impl::on_release), w);
        g_signal_connect(w->view, "motion-notify-event", G_CALLBACK(&Impl::on_motion), w);
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        g_signal_connect(w->window, "destroy", G_CALLBACK(&Impl::on_destroy), w);
        // Whatever brought the window forward answered its call for attention.
        g_signal_connect(w->window, "focus-in-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                             gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
                             return FALSE;
                         }), nullptr);
        g_object_set_data(G_OBJECT(w->window), "orvalis-impl", this);

        windows.emplace(std::string(spec.label), w);
        publish_labels();
        if (load_page) request_page(*w);
        gtk_widget_show(GTK_WIDGET(w->view));
        gtk_widget_realize(w->window);
        if (show) gtk_widget_show(w->window);
        return w;
    }

    // The windows whose page waited get it now.
    void request_deferred_pages() {
        if (deferred_pages_timer != 0) g_source_remove(std::exchange(deferred_pages_timer, 0));
        for (const auto& [_, w] : windows) request_page(*w);
    }
    static void on_first_page_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;  // also reached after a failed load
        auto* impl = static_cast<Impl*>(data);
        g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&Impl::on_first_page_loaded), data);
        impl->request_deferred_pages();
    }
    static gboolean on_deferred_pages_limit(gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->deferred_pages_timer = 0;
        impl->request_deferred_pages();
        return G_SOURCE_REMOVE;
    }

    static void on_destroy(GtkWidget* widget, gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(widget), "orvalis-impl"));
        impl->windows.erase(std::string(w->spec.label));
        impl->publish_labels();
        delete w;
        // The last window closed, or the last shown one (the boot window or
        // a required update's window closed by the window manager while the
        // main window still waits hidden): the program ends, as the boot
        // window's own close button ends it. A minimised window counts as shown.
        const bool any_shown = std::ranges::any_of(impl->windows, [](const auto& entry) {
            return gtk_widget_get_visible(entry.second->window) != FALSE;
        });
        if (!any_shown && !impl->quitting) impl->quit(0);
    }

    void quit(int code) {
        if (quitting) return;
        quitting = true;
        exit_code = code;
        gtk_main_quit();
    }

    // --- moving by the drag bar --------------------------------------------------------
    //
    // A move that the window manager starts at the press takes the pointer
    // away from the page, and the press that follows never reaches it: the
    // move starts only once the pointer has left the press by the drag
    // threshold with the button still held, from the press's own position.

    static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        if (e->button != GDK_BUTTON_PRIMARY) return FALSE;
        w->pressed = e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS;
        w->move_wanted = false;
        w->press_x = e->x;
        w->press_y = e->y;
        w->press_root_x = e->x_root;
        w->press_root_y = e->y_root;
        return FALSE;
    }
    static gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        if (e->button == GDK_BUTTON_PRIMARY) w->pressed = w->move_wanted = false;
        return FALSE;
    }
    static gboolean on_motion(GtkWidget* widget, GdkEventMotion* e, gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        if (!w->move_wanted) return FALSE;
        if (!w->pressed || (e->state & GDK_BUTTON1_MASK) == 0) {
            w->pressed = w->move_wanted = false;
            return FALSE;
        }
        if (!gtk_drag_check_threshold(widget, static_cast<int>(w->press_x), static_cast<int>(w->press_y), static_cast<int>(e->x),
                                      static_cast<int>(e->y))) {
            return FALSE;
        }
        w->pressed = w->move_wanted = false;
        gtk_window_begin_move_drag(GTK_WINDOW(w->window), GDK_BUTTON_PRIMARY, static_cast<int>(w->press_root_x),
                                   static_cast<int>(w->press_root_y), e->time);
        return FALSE;
    }

    static void on_view_close(WebKitWebView*, gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        gtk_widget_destroy(w->window);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Another origin, or a new window: refused; a web link the user
        // followed goes to the system browser.
        const bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                              webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        if (followed && is_web_link(uri) && impl->options.open_url) impl->options.open_url(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // --- automation ---------------------------------------------------------------------

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "orvalis");
        webkit_application_info_set_version(info, 0, 3, 1);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_view), impl);
    }

    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        const std::string label = *impl->options.automation;
        if (ShellWindow* existing = impl->find(label)) return existing->view;
        const WindowSpec* spec = &kMainSpec;
        for (const WindowSpec* s : {&kMainSpec, &kBootSpec, &kUpdaterSpec}) {
            if (s->label == label) spec = s;
        }
        return impl->create(*spec, true, true)->view;
    }

    // --- bridge -------------------------------------------------------------------------

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
        auto* w = static_cast<ShellWindow*>(data);
        auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w->view), "orvalis-impl"));
        JSCContext* js = jsc_value_get_context(value);
        auto answer = [reply, js](const std::string& text) {
            JSCValue* v = jsc_value_new_string(js, text.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
        };
        // Only the launcher's own pages reach the shell, and of them only the
        // top frame, whose bridge alone holds the window's key.
        if (!is_app_page(webkit_web_view_get_uri(w->view)) || !jsc_value_is_string(value)) {
            webkit_script_message_reply_return_error_message(reply, std::string(kBridgeRefused).c_str());
            return TRUE;
        }
        char* raw = jsc_value_to_string(value);
        auto parsed = json::parse(raw);
        g_free(raw);
        const json::Value* key = parsed && parsed->is_object() ? parsed->get("key") : nullptr;
        if (key == nullptr || !key->is_string() || !same_key(key->as_string(), w->key)) {
            webkit_script_message_reply_return_error_message(reply, std::string(kBridgeRefused).c_str());
            return TRUE;
        }
        const json::Value& msg = *parsed;
        if (const json::Value* op = msg.get("window"); op != nullptr && op->is_string()) {
            answer(impl->window_op(*w, op->as_string()));
            return TRUE;
        }
        const json::Value* name = msg.get("invoke");
        if (name == nullptr || !name->is_string()) {
            answer(reply_err("invalid bridge message"));
            return TRUE;
        }
        app::CallArgs args = json::Value(json::Object{});
        if (const json::Value* b = msg.get("bytes"); b != nullptr && b->is_string()) {
            auto decoded = core::base64_decode_strict(b->as_string());
            args = app::BytesPayload{decoded ? std::string(decoded->begin(), decoded->end()) : std::string()};
        } else if (const json::Value* a = msg.get("args")) {
            args = *a;
        }
        webkit_script_message_reply_ref(reply);
        g_object_ref(js);
        impl->dispatcher->invoke(name->as_string(), std::move(args), [impl, reply, js](app::CommandResult result) {
            std::string text = result ? reply_ok(*result) : reply_err(result.error());
            impl->post([reply, js, text = std::move(text)] {
                JSCValue* v = jsc_value_new_string(js, text.c_str());
                webkit_script_message_reply_return_value(reply, v);
                g_object_unref(v);
                g_object_unref(js);
                webkit_script_message_reply_unref(reply);
            });
        });
        return TRUE;
    }

    std::string window_op(ShellWindow& w, const std::string& op) {
        GtkWindow* win = GTK_WINDOW(w.window);
        if (op == "minimize") {
            gtk_window_iconify(win);
        } else if (op == "close") {
            // After the reply has gone out.
            GtkWidget* widget = w.window;
            g_object_ref(widget);
            post([widget] {
                if (gtk_widget_get_realized(widget) || gtk_widget_get_parent(widget) == nullptr) gtk_window_close(GTK_WINDOW(widget));
                g_object_unref(widget);
            });
        } else if (op == "startDragging") {
            // Only while the press lasts; the move itself waits for the pointer.
            w.move_wanted = w.pressed;
        } else if (op == "toggleMaximize") {
            if (gtk_window_is_maximized(win)) {
                gtk_window_unmaximize(win);
            } else {
                gtk_window_maximize(win);
            }
        } else if (op == "isMaximized") {
            return reply_ok(json::Value(static_cast<bool>(gtk_window_is_maximized(win))));
        } else {
            return reply_err(fmt::format(fmt::runtime(kWindowOpDenied), op));
        }
        return reply_ok(json::Value());
    }

    // --- events -------------------------------------------------------------------------

    void deliver(const std::string& script) {
        for (const auto& [_, w] : windows) {
            if (!is_app_page(webkit_web_view_get_uri(w->view))) continue;
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        }
    }
};

// --- windows as command bodies see them -----------------------------------------------

namespace {

class WindowHandle final : public app::Window {
public:
    WindowHandle(GtkShell::Impl* impl, std::string label) : impl_(impl), label_(std::move(label)) {}
    std::string_view label() const override { return label_; }
    app::WindowResult center() override {
        return run([](ShellWindow& w) {
            gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER_ALWAYS);
            gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);
        });
    }
    // A window shown before its page was asked for gets it now.
    app::WindowResult show() override {
        return run([](ShellWindow& w) {
            request_page(w);
            gtk_widget_show(w.window);
        });
    }
    // Only a shown window that is not minimised takes the focus; a hidden one
    // stays hidden and a minimised one stays minimised, its taskbar entry
    // asking for attention instead.
    app::WindowResult focus() override {
        return run_checked([label = label_](ShellWindow& w) -> app::WindowResult {
            GtkWindow* win = GTK_WINDOW(w.window);
            GdkWindow* gdk = gtk_widget_get_window(w.window);
            if (!gtk_widget_get_visible(w.window) || gdk == nullptr) return std::unexpected(fmt::format("window `{}` is hidden", label));
            if ((gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0) {
                gtk_window_set_urgency_hint(win, TRUE);
                return std::unexpected(fmt::format("window `{}` is minimised", label));
            }
            guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
            if (time == GDK_CURRENT_TIME && GDK_IS_X11_DISPLAY(gdk_window_get_display(gdk))) {
                time = gdk_x11_display_get_user_time(gdk_window_get_display(gdk));
            }
#endif
            gdk_window_raise(gdk);
            gdk_window_focus(gdk, time);
            return {};
        });
    }
    // Restores a minimised window; any other is left as it is.
    app::WindowResult unminimize() override {
        return run([](ShellWindow& w) {
            GdkWindow* gdk = gtk_widget_get_window(w.window);
            if (gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0) gtk_window_deiconify(GTK_WINDOW(w.window));
        });
    }
    app::WindowResult close() override { return run([](ShellWindow& w) { gtk_window_close(GTK_WINDOW(w.window)); }); }

private:
    template <typename F>
    app::WindowResult run_checked(F f) {
        return impl_->on_main([this, f]() -> app::WindowResult {
            ShellWindow* w = impl_->find(label_);
            if (w == nullptr) return std::unexpected(fmt::format("window `{}` not found", label_));
            return f(*w);
        });
    }
    template <typename F>
    app::WindowResult run(F f) {
        return impl_->on_main([this, f]() -> app::WindowResult {
            ShellWindow* w = impl_->find(label_);
            if (w == nullptr) return std::unexpected(fmt::format("window `{}` not found", label_));
            f(*w);
            return {};
        });
    }
    GtkShell::Impl* impl_;
    std::string label_;
};

}  // namespace

AppContext build_context() {
    AppContext c;
    c.identifier = ORVALIS_APP_IDENTIFIER;
    c.windows = {kMainSpec, kBootSpec};
    c.schemes = {"orvalis"};
    c.assets = &AssetStore::embedded();
    return c;
}

GtkShell::GtkShell(AppContext context, ShellOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    impl_->context = std::move(context);
    impl_->options = std::move(options);
}

GtkShell::~GtkShell() {
    if (impl_->deferred_pages_timer != 0) g_source_remove(impl_->deferred_pages_timer);
}

void GtkShell::start(std::shared_ptr<app::Dispatcher> dispatcher) {
    impl_->dispatcher = std::move(dispatcher);
    // The default icon of every window: the logo at 48 x 48.
    if (auto png = impl_->context.assets->get("/logo-icon.png")) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* logo = gdk_pixbuf_loader_get_pixbuf(loader)) {
                impl_->icon = gdk_pixbuf_scale_simple(logo, 48, 48, GDK_INTERP_BILINEAR);
                gtk_window_set_default_icon(impl_->icon);
            }
        }
        g_object_unref(loader);
    }
    impl_->make_web_context();
    if (impl_->options.automation) return;  // the driver asks for its web view
    // The shown windows load their page at once. A hidden one (main, behind
    // boot) waits until the first shown page has loaded, so that the boot
    // page comes up with the web processes and the processors to itself; it
    // waits at most kDeferredPageLimitMs, and showing it loads it at once.
    const bool any_shown = std::ranges::any_of(impl_->context.windows, &WindowSpec::visible);
    bool deferred = false;
    for (const auto& spec : impl_->context.windows) {
        const bool load_now = spec.visible || !any_shown;
        ShellWindow* w = impl_->create(spec, spec.visible, false, load_now);
        deferred = deferred || !load_now;
        if (spec.visible) g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_first_page_loaded), impl_.get());
    }
    if (deferred) impl_->deferred_pages_timer = g_timeout_add(kDeferredPageLimitMs, &Impl::on_deferred_pages_limit, impl_.get());
}

int GtkShell::run() {
    gtk_main();
    if (impl_->options.before_exit) impl_->options.before_exit();
    return impl_->exit_code;
}

std::shared_ptr<app::Window> GtkShell::window(std::string_view label) {
    {
        std::lock_guard lock(impl_->labels_mutex);
        if (std::find(impl_->labels.begin(), impl_->labels.end(), label) == impl_->labels.end()) return nullptr;
    }
    return std::make_shared<WindowHandle>(impl_.get(), std::string(label));
}

app::WindowResult GtkShell::create_window(std::string_view label) {
    const WindowSpec* spec = nullptr;
    for (const WindowSpec* s : {&kMainSpec, &kBootSpec, &kUpdaterSpec}) {
        if (s->label == label) spec = s;
    }
    if (spec == nullptr) return std::unexpected(fmt::format("unknown window `{}`", label));
    return impl_->on_main([this, spec]() -> app::WindowResult {
        if (impl_->find(spec->label)) return std::unexpected(fmt::format(fmt::runtime(kWindowExists), spec->label));
        impl_->create(*spec, true, false);
        return {};
    });
}

bool GtkShell::request_exit(int code) {
    impl_->post([impl = impl_.get(), code] { impl->quit(code); });
    return true;
}

void GtkShell::exit_now(int code) {
    if (impl_->options.before_exit) impl_->options.before_exit();
    std::fflush(nullptr);
    _exit(code);
}

void GtkShell::restart() {
    // The path read at start: after an update swap the running file has been
    // replaced, and the path names the new build.
    auto self = platform::executable_path();
    restart_from(self ? std::optional<std::filesystem::path>(*self) : std::nullopt);
}

void GtkShell::restart_from(const std::optional<std::filesystem::path>& executable) {
    if (impl_->options.before_exit) impl_->options.before_exit();
    // The new copy must find no running one to hand itself to.
    if (impl_->options.before_restart) impl_->options.before_restart();
    std::fflush(nullptr);
    if (executable) {
        // The copy must not inherit this one's display connection, page
        // processes' sockets or keyring session: only the standard streams.
        const auto& argv = impl_->options.argv;
        platform::ChildSpec copy;
        copy.program = *executable;
        if (!argv.empty()) {
            copy.argv0 = argv.front();
            copy.args.assign(argv.begin() + 1, argv.end());
        }
        (void)platform::spawn_child(copy);  // a failure to start is ignored
    }
    _exit(0);
}

std::string GtkShell::version() const {
    return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

void GtkShell::listen(std::string_view event, NativeListener listener) {
    std::lock_guard lock(impl_->listeners_mutex);
    impl_->listeners.emplace_back(std::string(event), std::move(listener));
}

void GtkShell::emit(std::string_view event, const json::Value& payload) {
    std::vector<NativeListener> native;
    {
        std::lock_guard lock(impl_->listeners_mutex);
        for (const auto& [name, fn] : impl_->listeners) {
            if (name == event) native.push_back(fn);
        }
    }
    if (!native.empty()) {
        const std::string text = json::write_compact(payload);
        for (const auto& fn : native) fn(text);
    }
    std::string script = "window.__ORVALIS_EVENT__&&window.__ORVALIS_EVENT__(";
    json::append_quoted(script, event);
    script += ',';
    json::append_quoted(script, json::write_compact(payload));
    script += ')';
    impl_->post([impl = impl_.get(), script = std::move(script)] { impl->deliver(script); });
}

}  // namespace orvalis::shell
