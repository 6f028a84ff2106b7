// Making the windows with their web views, and what happens when one closes.

#include "gtk/shell_impl.hpp"

#include "assets/page.hpp"
#include "gtk/dialogs.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orvalis::shell {
namespace {

constexpr std::array<const WindowSpec*, 3> kWindowSpecs{&kMainSpec, &kBootSpec, &kUpdaterSpec};

// A window whose web process ended (the out-of-memory killer picks it first)
// gets its page again, a few times a minute; past that the program ends
// with a box that says so.
constexpr std::size_t kMaxReloads = 3;
constexpr gint64 kReloadPeriodUs = 60 * G_USEC_PER_SEC;
constexpr int kPageLostExit = 1;
constexpr guint kReloadDelayMs = 250;
constexpr std::string_view kPageLost =
    "Окно Orvalis несколько раз подряд потеряло свою страницу (её процесс завершился). Лаунчер будет закрыт — "
    "запустите его снова.";

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated";
    }
    return "ended";
}

}  // namespace

const WindowSpec* window_spec(std::string_view label) {
    const auto it = std::ranges::find(kWindowSpecs, label, &WindowSpec::label);
    return it == kWindowSpecs.end() ? nullptr : *it;
}

ShellWindow* GtkShell::Impl::find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
}

void GtkShell::Impl::publish_labels() {
    std::lock_guard lock(labels_mutex);
    labels.clear();
    for (const auto& [label, _] : windows) labels.push_back(label);
}

// Creates the window `spec` with its web view as `start` says.
ShellWindow* GtkShell::Impl::create(const WindowSpec& spec, WindowStart start) {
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

    // Without a GPU the views draw without compositing (drawing.cpp).
    const bool uncomposited = !composites(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"),
                                          options.automation.has_value(), drawn_in_software());
    WebKitUserContentManager* content = make_bridge(*w, uncomposited);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                           "is-controlled-by-automation", start.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (uncomposited)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
    g_signal_connect(w->view, "create", G_CALLBACK(&Impl::on_create), this);
    g_signal_connect(w->view, "close", G_CALLBACK(&Impl::on_view_close), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_page_loaded), nullptr);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), w);
    g_signal_connect(w->view, "notify::is-web-process-responsive", G_CALLBACK(&Impl::on_responsive_changed), w);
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
                     }),
                     nullptr);
    g_object_set_data(G_OBJECT(w->window), "orvalis-impl", this);

    windows.emplace(std::string(spec.label), w);
    publish_labels();
    if (start.page_at_once) request_page(*w);
    gtk_widget_show(GTK_WIDGET(w->view));
    gtk_widget_realize(w->window);
    if (start.shown) reveal(*w);
    return w;
}

// The windows whose page waited get it now.
void GtkShell::Impl::request_deferred_pages() {
    if (deferred_pages_timer != 0) g_source_remove(std::exchange(deferred_pages_timer, 0));
    for (const auto& [_, w] : windows) request_page(*w);
}

gboolean GtkShell::Impl::on_deferred_pages_limit(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->deferred_pages_timer = 0;
    impl->first_window_shown();
    return G_SOURCE_REMOVE;
}

// The first shown window is up (or the wait for it ended): the hidden
// windows' pages load, then what waited for it runs, once.
void GtkShell::Impl::first_window_shown() {
    if (deferred_pages_timer != 0) request_deferred_pages();
    if (std::exchange(first_window_up, true)) return;
    for (auto& work : std::exchange(after_first_window, {})) work();
}

void GtkShell::Impl::on_destroy(GtkWidget* widget, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(widget), "orvalis-impl"));
    if (w->reveal_timer != 0) g_source_remove(w->reveal_timer);
    if (w->unanswered_timer != 0) g_source_remove(w->unanswered_timer);
    if (w->notice != nullptr) {
        g_signal_handlers_disconnect_by_data(w->notice, w);
        gtk_widget_destroy(w->notice);
    }
    // Each window's view has a web process of its own, ended with it: one
    // that does not answer (stopped, hung) would not see its view go and
    // would stay behind the program.
    // Its end is no crash to load the page again for: the view's own
    // handlers, which hold this window, go first.
    if (w->view != nullptr) {
        g_signal_handlers_disconnect_by_data(w->view, w);
        webkit_web_view_terminate_web_process(w->view);
    }
    impl->windows.erase(std::string(w->spec.label));
    impl->publish_labels();
    delete w;
    // The last window closed, or the last shown one (the boot window or
    // a required update's window closed by the window manager while the
    // main window still waits hidden): the program ends, as the boot
    // window's own close button ends it. A minimised window counts as shown,
    // and so does one that waits for its page to be laid out.
    const bool any_shown = std::ranges::any_of(impl->windows, [](const auto& entry) {
        return entry.second->show_pending || gtk_widget_get_visible(entry.second->window) != FALSE;
    });
    if (!any_shown && !impl->quitting) impl->quit(0);
}

void GtkShell::Impl::on_view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    gtk_widget_destroy(w->window);
}

void GtkShell::Impl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(view), "orvalis-impl"));
    if (impl == nullptr || impl->quitting) return;
    const gint64 now = g_get_monotonic_time();
    while (!w->reloads.empty() && now - w->reloads.front() >= kReloadPeriodUs) w->reloads.pop_front();
    const std::string label(w->spec.label);
    if (w->reloads.size() >= kMaxReloads) {
        std::fprintf(stderr, "window `%s`: its web process %s again; giving up\n", label.c_str(),
                     termination_reason(reason));
        std::fflush(stderr);
        // Out of the signal: the box runs a loop of its own.
        g_idle_add(
            +[](gpointer p) -> gboolean {
                auto* self = static_cast<Impl*>(p);
                if (!self->quitting) {
                    show_error_box(kPageLost);
                    self->quit(kPageLostExit);
                }
                return G_SOURCE_REMOVE;
            },
            impl);
        return;
    }
    w->reloads.push_back(now);
    std::fprintf(stderr, "window `%s`: its web process %s; loading the page again\n", label.c_str(),
                 termination_reason(reason));
    std::fflush(stderr);
    // Not from inside the signal: the ended process's side is torn down first.
    g_timeout_add(
        kReloadDelayMs,
        +[](gpointer p) -> gboolean {
            auto* v = static_cast<WebKitWebView*>(p);
            webkit_web_view_load_uri(v, std::string(kPageUrl).c_str());
            g_object_unref(v);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view));
}

void GtkShell::Impl::quit(int code) {
    if (quitting) return;
    quitting = true;
    close_events();
    exit_code = code;
    gtk_main_quit();
}

}  // namespace orvalis::shell
