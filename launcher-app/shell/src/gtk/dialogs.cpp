/*
 * Runs modal GTK boxes that block the caller while events are still handled. Simple prompts share
 * one helper that returns the chosen response. The progress window runs its own main loop: a timer
 * polls the shared progress through a callback, the returned action is applied to the widgets, and
 * closing quits the loop. Its state lives on the caller's stack, so timers and window must be gone
 * before that function returns.
 */
#include "gtk/dialogs.hpp"

#include "gtk/gtk_shell.hpp"

#include <gtk/gtk.h>

#include <string>

namespace orvalis::shell {
namespace {

constexpr guint kTimerMs = 200;
constexpr guint kPulseMs = 100;

GtkMessageType message_type(app::PromptIcon icon) {
    switch (icon) {
        case app::PromptIcon::Information: return GTK_MESSAGE_INFO;
        case app::PromptIcon::Warning: return GTK_MESSAGE_WARNING;
        case app::PromptIcon::Error: return GTK_MESSAGE_ERROR;
    }
    // Covers a value outside the named icons, which a cast could produce.
    return GTK_MESSAGE_INFO;
}

// Lets the closed box disappear before the caller goes on.
void settle() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

int run_message_box(std::string_view text, GtkMessageType type, GtkButtonsType buttons) {
    const std::string body(text);
    // The text goes through "%s" so that percent signs in it are shown literally, and `body`
    // supplies the terminating null a string_view lacks.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(box), std::string(kProductName).c_str());
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    gtk_window_set_urgency_hint(GTK_WINDOW(box), TRUE);
    gtk_window_present(GTK_WINDOW(box));
    const int response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    settle();
    return response;
}

// Signal handlers and timers hold a raw pointer to this object, so it must stay at one address and
// outlive them.
struct ProgressBox {
    std::shared_ptr<app::InstallProgress> progress;
    GtkWidget* window = nullptr;
    GtkWidget* content = nullptr;
    GtkWidget* bar = nullptr;
    GMainLoop* loop = nullptr;
    // Zero in `timer` or `pulse` means that no such source is active.
    guint timer = 0;
    guint pulse = 0;
    bool closing = false;

    void apply(const app::DialogAction& a) {
        // The check on `pulse` keeps a repeated request from starting a second animation timer.
        if (a.start_marquee && pulse == 0) {
            pulse = g_timeout_add(kPulseMs, &ProgressBox::on_pulse, this);
        }
        if (a.set_range) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), 0.0);
        // Applied after the range reset, so an action carrying both ends at the position. The
        // casts avoid an integer division that would give 0 for anything below the full range.
        if (a.position) {
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar),
                                          static_cast<double>(*a.position) / static_cast<double>(app::kProgressRange));
        }
        if (a.content) gtk_label_set_text(GTK_LABEL(content), a.content->c_str());
        // Closes directly, without asking the callback again as a click by the user does.
        if (a.click_cancel) close();
    }

    // Repeated calls do nothing. It may also run before the loop has started, where quitting has
    // no lasting effect; `closing` records the request for that case.
    void close() {
        if (closing) return;
        closing = true;
        g_main_loop_quit(loop);
    }

    // The player's Cancel, or the window's own close button.
    void cancel_clicked() {
        const app::DialogAction a = app::progress_dialog_callback(app::DialogNotification::CancelClicked, *progress);
        // The callback may refuse to close yet; the box then stays up and the timer goes on
        // polling.
        if (a.keep_open) return;
        close();
    }

    static gboolean on_timer(gpointer data) {
        auto* self = static_cast<ProgressBox*>(data);
        self->apply(app::progress_dialog_callback(app::DialogNotification::Timer, *self->progress));
        if (self->closing) {
            // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to stop the
            // later cleanup from removing it a second time.
            self->timer = 0;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }
    static gboolean on_pulse(gpointer data) {
        auto* self = static_cast<ProgressBox*>(data);
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(self->bar));
        return G_SOURCE_CONTINUE;
    }
    static void on_response(GtkDialog*, gint, gpointer data) { static_cast<ProgressBox*>(data)->cancel_clicked(); }
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<ProgressBox*>(data)->cancel_clicked();
        return TRUE;  // the box goes when the loop ends
    }
};

}  // namespace

bool ask_yes_no_box(std::string_view text, app::PromptIcon icon) {
    // Any response other than Yes, including closing the box, counts as No.
    return run_message_box(text, message_type(icon), GTK_BUTTONS_YES_NO) == GTK_RESPONSE_YES;
}

void show_warning_box(std::string_view text) { (void)run_message_box(text, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK); }

void show_error_box(std::string_view text) { (void)run_message_box(text, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK); }

void show_progress_box(std::string_view instruction, std::string_view content,
                       const std::shared_ptr<app::InstallProgress>& progress) {
    ProgressBox box;
    box.progress = progress;
    box.loop = g_main_loop_new(nullptr, FALSE);
    box.window = gtk_dialog_new();
    GtkWindow* win = GTK_WINDOW(box.window);
    gtk_window_set_title(win, std::string(kProductName).c_str());
    gtk_window_set_modal(win, TRUE);
    gtk_window_set_resizable(win, FALSE);
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(win, 440, -1);
    gtk_window_set_keep_above(win, TRUE);

    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(box.window));
    gtk_container_set_border_width(GTK_CONTAINER(area), 16);
    gtk_box_set_spacing(GTK_BOX(area), 10);
    GtkWidget* title = gtk_label_new(nullptr);
    // The instruction is escaped, so "<" or "&" in it appears as text and cannot break the bold
    // markup.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", std::string(instruction).c_str());
    gtk_label_set_markup(GTK_LABEL(title), markup);
    g_free(markup);
    gtk_label_set_xalign(GTK_LABEL(title), 0.0F);
    gtk_label_set_line_wrap(GTK_LABEL(title), TRUE);
    box.content = gtk_label_new(std::string(content).c_str());
    gtk_label_set_xalign(GTK_LABEL(box.content), 0.0F);
    gtk_label_set_line_wrap(GTK_LABEL(box.content), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(box.content), 60);
    box.bar = gtk_progress_bar_new();
    gtk_box_pack_start(GTK_BOX(area), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(area), box.content, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(area), box.bar, FALSE, FALSE, 0);
    gtk_dialog_add_button(GTK_DIALOG(box.window), "Отмена", GTK_RESPONSE_CANCEL);
    g_signal_connect(box.window, "response", G_CALLBACK(&ProgressBox::on_response), &box);
    g_signal_connect(box.window, "delete-event", G_CALLBACK(&ProgressBox::on_delete), &box);

    gtk_widget_show_all(box.window);
    // Sent once the widgets exist, because the action may already set the bar or the text.
    box.apply(app::progress_dialog_callback(app::DialogNotification::Created, *progress));
    // If the first action already closed the box, the loop must not be entered: the earlier quit
    // would not stop it and the call would hang.
    if (!box.closing) {
        box.timer = g_timeout_add(kTimerMs, &ProgressBox::on_timer, &box);
        g_main_loop_run(box.loop);
    }
    // Still nonzero when Cancel ended the loop between ticks. Both sources go before the window,
    // since their callbacks use its widgets and `box`.
    if (box.timer != 0) g_source_remove(box.timer);
    if (box.pulse != 0) g_source_remove(box.pulse);
    gtk_widget_destroy(box.window);
    g_main_loop_unref(box.loop);
    // Handles the pending events, so the window is really gone from the screen when the caller
    // continues.
    settle();
}

}  // namespace orvalis::shell
