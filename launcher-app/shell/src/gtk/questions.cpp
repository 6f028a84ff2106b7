// Questions to the player in the main window, asked by command bodies and
// background threads: a modal box over the window, answered on the main
// thread while the asking thread waits.

#include "gtk/gtk_shell.hpp"

#include "gtk/shell_impl.hpp"

#include <future>
#include <memory>
#include <string>

namespace orvalis::shell {
namespace {

constexpr const char* kYes = "Да";
constexpr const char* kNo = "Нет";

// Owned by the box: a box destroyed unanswered (its window closed with it)
// answers no.
struct Pending {
    std::promise<bool> answer;
    bool answered = false;
    void give(bool yes) {
        if (answered) return;
        answered = true;
        answer.set_value(yes);
    }
    ~Pending() { give(false); }
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    static_cast<Pending*>(data)->give(response == GTK_RESPONSE_YES);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void drop_pending(gpointer data) { delete static_cast<Pending*>(data); }

}  // namespace

bool GtkShell::ask_player(std::string_view question) {
    // The window thread never waits for the player.
    if (g_main_context_is_owner(g_main_context_default())) return false;
    auto pending = std::make_unique<Pending>();
    std::future<bool> answer = pending->answer.get_future();
    impl_->post([impl = impl_.get(), text = std::string(question), pending = pending.release()] {
        ShellWindow* main = impl->find(app::kMainWindow);
        GtkWindow* owner = main != nullptr && main->window != nullptr ? GTK_WINDOW(main->window) : nullptr;
        GtkWidget* box = gtk_message_dialog_new(
            owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
            GTK_BUTTONS_NONE, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(box), kProductName.data());
        gtk_dialog_add_buttons(GTK_DIALOG(box), kNo, GTK_RESPONSE_NO, kYes, GTK_RESPONSE_YES, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
        g_object_set_data_full(G_OBJECT(box), "orvalis-question", pending, drop_pending);
        g_signal_connect(box, "response", G_CALLBACK(on_response), pending);
        gtk_window_present(GTK_WINDOW(box));
    });
    return answer.get();
}

}  // namespace orvalis::shell
