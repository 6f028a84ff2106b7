// A window is mapped only once its page has been laid out: until then the
// web view has nothing to draw, and a mapped window would show black for as
// long as a busy machine takes to start the web process and run the page.
// The wait is bounded, so a window is never stuck hidden.

#include "gtk/shell_impl.hpp"

#include <cstdio>
#include <string>
#include <utility>

namespace orvalis::shell {
namespace {

// How long a window waits for its page before it is shown anyway.
constexpr guint kRevealLimitMs = 3000;

// Run in the page once it has loaded: its style and layout are done, so the
// first frame after the map is the view (the fonts swap in when they come,
// as in any page).
constexpr const char* kLaidOutScript = "return document.documentElement.getBoundingClientRect().height;";

void map_now(ShellWindow& w) {
    if (w.reveal_timer != 0) g_source_remove(std::exchange(w.reveal_timer, 0));
    if (!w.show_pending) return;
    w.show_pending = false;
    gtk_widget_show(w.window);
    if (std::exchange(w.focus_pending, false)) gtk_window_present(GTK_WINDOW(w.window));
}

}  // namespace

void GtkShell::Impl::reveal(ShellWindow& w) {
    request_page(w);
    if (w.laid_out) {
        gtk_widget_show(w.window);
        return;
    }
    w.show_pending = true;
    if (w.reveal_timer == 0) w.reveal_timer = g_timeout_add(kRevealLimitMs, &Impl::on_reveal_limit, &w);
}

void GtkShell::Impl::on_page_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;  // also reached after a failed load
    webkit_web_view_call_async_javascript_function(view, kLaidOutScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                   &Impl::on_laid_out, nullptr);
}

void GtkShell::Impl::on_laid_out(GObject* source, GAsyncResult* result, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(source);
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error)) {
        g_object_unref(value);
    } else {
        g_error_free(error);  // a page that failed to load is shown as it is
    }
    // The window may have closed meanwhile: it is found by its view.
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(view), "orvalis-impl"));
    if (impl == nullptr) return;
    bool shown = false;
    for (const auto& [_, w] : impl->windows) {
        if (w->view != view || w->laid_out) continue;
        w->laid_out = true;
        map_now(*w);
        shown = gtk_widget_get_visible(w->window) != FALSE;
    }
    // The hidden windows' pages, and what else waited for the first shown one.
    if (shown) impl->first_window_shown();
}

gboolean GtkShell::Impl::on_reveal_limit(gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    w->reveal_timer = 0;
    std::fprintf(stderr, "window `%s`: its page is not laid out yet; shown as it is\n",
                 std::string(w->spec.label).c_str());
    std::fflush(stderr);
    map_now(*w);
    return G_SOURCE_REMOVE;
}

}  // namespace orvalis::shell
