// Window operations: those the page asks through the bridge (minimise,
// close, move by the drag bar, maximise), and those command bodies ask
// through their window handles (centre, show, focus, restore, close).

#include "gtk/shell_impl.hpp"

#include <fmt/format.h>

#include <algorithm>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace orvalis::shell {

std::string GtkShell::Impl::window_op(ShellWindow& w, const std::string& op) {
    GtkWindow* win = GTK_WINDOW(w.window);
    if (op == "minimize") {
        gtk_window_iconify(win);
    } else if (op == "close") {
        // After the reply has gone out.
        GtkWidget* widget = w.window;
        g_object_ref(widget);
        post([widget] {
            if (gtk_widget_get_realized(widget) || gtk_widget_get_parent(widget) == nullptr)
                gtk_window_close(GTK_WINDOW(widget));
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

// Moving by the drag bar.
//
// A move that the window manager starts at the press takes the pointer
// away from the page, and the press that follows never reaches it: the
// move starts only once the pointer has left the press by the drag
// threshold with the button still held, from the press's own position.

gboolean GtkShell::Impl::on_press(GtkWidget*, GdkEventButton* e, gpointer data) {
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
gboolean GtkShell::Impl::on_release(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    if (e->button == GDK_BUTTON_PRIMARY) w->pressed = w->move_wanted = false;
    return FALSE;
}
gboolean GtkShell::Impl::on_motion(GtkWidget* widget, GdkEventMotion* e, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    if (!w->move_wanted) return FALSE;
    if (!w->pressed || (e->state & GDK_BUTTON1_MASK) == 0) {
        w->pressed = w->move_wanted = false;
        return FALSE;
    }
    if (!gtk_drag_check_threshold(widget, static_cast<int>(w->press_x), static_cast<int>(w->press_y),
                                  static_cast<int>(e->x), static_cast<int>(e->y))) {
        return FALSE;
    }
    w->pressed = w->move_wanted = false;
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), GDK_BUTTON_PRIMARY, static_cast<int>(w->press_root_x),
                               static_cast<int>(w->press_root_y), e->time);
    return FALSE;
}

namespace {

// Centres the window in the work area of its monitor (the screen without the
// desktop's panels). A window larger than that area, as the main window is
// on a 1024x600 screen, is made as large as the area lets it be, so that
// its edges (the page's own window buttons among them) stay on the screen.
void center_in_work_area(ShellWindow& w) {
    GtkWindow* win = GTK_WINDOW(w.window);
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) {
        gtk_window_set_position(win, GTK_WIN_POS_CENTER_ALWAYS);
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
        return;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(win, &width, &height);
    if (w.spec.resizable && (width > area.width || height > area.height)) {
        width = std::min(width, area.width);
        height = std::min(height, area.height);
        GdkGeometry hints{};
        hints.min_width = std::min(w.spec.min_width, area.width);
        hints.min_height = std::min(w.spec.min_height, area.height);
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_resize(win, width, height);
    }
    gtk_window_move(win, area.x + std::max(0, (area.width - width) / 2),
                    area.y + std::max(0, (area.height - height) / 2));
}

class WindowHandle final : public app::Window {
public:
    WindowHandle(GtkShell::Impl* impl, std::string label) : impl_(impl), label_(std::move(label)) {}
    std::string_view label() const override { return label_; }
    app::WindowResult center() override {
        return run([](ShellWindow& w) { center_in_work_area(w); });
    }
    // A window shown before its page was asked for gets it now; it is
    // mapped once the page is laid out.
    app::WindowResult show() override {
        return run([impl = impl_](ShellWindow& w) { impl->reveal(w); });
    }
    // Only a shown window that is not minimised takes the focus; a hidden one
    // stays hidden and a minimised one stays minimised, its taskbar entry
    // asking for attention instead.
    app::WindowResult focus() override {
        return run_checked([label = label_](ShellWindow& w) -> app::WindowResult {
            GtkWindow* win = GTK_WINDOW(w.window);
            GdkWindow* gdk = gtk_widget_get_window(w.window);
            if (w.show_pending) {
                w.focus_pending = true;  // taken when it is mapped
                return {};
            }
            if (!gtk_widget_get_visible(w.window) || gdk == nullptr)
                return core::failure(fmt::format("window `{}` is hidden", label));
            if ((gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0) {
                gtk_window_set_urgency_hint(win, TRUE);
                return core::failure(fmt::format("window `{}` is minimised", label));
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
            if (gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0)
                gtk_window_deiconify(GTK_WINDOW(w.window));
        });
    }
    app::WindowResult close() override {
        return run([](ShellWindow& w) { gtk_window_close(GTK_WINDOW(w.window)); });
    }

private:
    template <typename F>
    app::WindowResult run_checked(F f) {
        return impl_->on_main([this, f]() -> app::WindowResult {
            ShellWindow* w = impl_->find(label_);
            if (w == nullptr) return core::failure(fmt::format("window `{}` not found", label_));
            return f(*w);
        });
    }
    template <typename F>
    app::WindowResult run(F f) {
        return impl_->on_main([this, f]() -> app::WindowResult {
            ShellWindow* w = impl_->find(label_);
            if (w == nullptr) return core::failure(fmt::format("window `{}` not found", label_));
            f(*w);
            return {};
        });
    }
    GtkShell::Impl* impl_;
    std::string label_;
};

}  // namespace

std::shared_ptr<app::Window> make_window_handle(GtkShell::Impl* impl, std::string label) {
    return std::make_shared<WindowHandle>(impl, std::move(label));
}

}  // namespace orvalis::shell
