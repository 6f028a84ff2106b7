// A web process that stops answering (busy, hung, stopped, swapped out):
// the window shows its last picture and takes no clicks, and the page's own
// frame cannot be used to close it. After a few seconds without an answer a
// native notice over the window offers to wait or to start the window's web
// process anew; the program's exit ends every web process it started.

#include "gtk/shell_impl.hpp"

#include <cstdio>
#include <string>

namespace orvalis::shell {
namespace {

// How long a web process may leave the window without an answer before the notice.
constexpr guint kUnansweredMs = 3000;
constexpr std::string_view kUnansweredText =
    "Окно не отвечает: его страница занята или зависла. Можно подождать или перезапустить окно.";
constexpr const char* kWait = "Подождать";
constexpr const char* kRestart = "Перезапустить окно";
enum : int { kWaitResponse = 1, kRestartResponse = 2 };

bool responsive(const ShellWindow& w) { return webkit_web_view_get_is_web_process_responsive(w.view) != FALSE; }

}  // namespace

void GtkShell::Impl::on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    if (responsive(*w)) {
        if (w->unanswered_timer != 0) g_source_remove(std::exchange(w->unanswered_timer, 0));
        if (w->notice != nullptr) gtk_widget_destroy(w->notice);  // its destroy handler clears the field
        return;
    }
    watch_unanswered(*w);
}

void GtkShell::Impl::watch_unanswered(ShellWindow& w) {
    if (w.unanswered_timer != 0 || w.notice != nullptr) return;
    w.unanswered_timer = g_timeout_add(kUnansweredMs, &Impl::on_unanswered, &w);
}

gboolean GtkShell::Impl::on_unanswered(gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    w->unanswered_timer = 0;
    if (responsive(*w) || w->notice != nullptr) return G_SOURCE_REMOVE;
    std::fprintf(stderr, "window `%.*s`: its web process does not answer; asking the player\n",
                 static_cast<int>(w->spec.label.size()), w->spec.label.data());
    std::fflush(stderr);
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w->window), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_NONE, "%s", kUnansweredText.data());
    gtk_window_set_title(GTK_WINDOW(box), kProductName.data());
    gtk_dialog_add_buttons(GTK_DIALOG(box), kWait, kWaitResponse, kRestart, kRestartResponse, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), kWaitResponse);
    w->notice = box;
    g_signal_connect(box, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer p) { static_cast<ShellWindow*>(p)->notice = nullptr; }), w);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer p) {
                         auto* win = static_cast<ShellWindow*>(p);
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                         if (response == kRestartResponse) {
                             std::fprintf(stderr, "window `%.*s`: the player restarts its web process\n",
                                          static_cast<int>(win->spec.label.size()), win->spec.label.data());
                             std::fflush(stderr);
                             // The end is reported as any other, and the page loaded again.
                             webkit_web_view_terminate_web_process(win->view);
                         } else if (!responsive(*win)) {
                             watch_unanswered(*win);  // asked again if it still does not answer
                         }
                     }),
                     w);
    gtk_window_present(GTK_WINDOW(box));
    return G_SOURCE_REMOVE;
}

void GtkShell::Impl::end_web_processes() {
    // A stopped or hung web process would outlive the program: each is ended now.
    for (auto& [label, w] : windows) {
        if (w->view != nullptr) webkit_web_view_terminate_web_process(w->view);
    }
}

}  // namespace orvalis::shell
