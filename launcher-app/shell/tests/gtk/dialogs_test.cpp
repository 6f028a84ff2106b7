// The start-up boxes as real GTK windows under Xvfb: the test finds the open
// box among the toplevel windows and answers it as the player would.

#include "gtk/dialogs.hpp"

#include "testing/temp_dir.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace orvalis::shell {
namespace {

// Shared by the whole suite: one X server and one GTK start serve all the tests. g_gtk stays false
// when either of them fails.
std::unique_ptr<testing::TempDir> g_dir;
std::unique_ptr<testing::Xvfb> g_xvfb;
bool g_gtk = false;

class Boxes : public ::testing::Test {
protected:
    // Runs once, before the first test. DISPLAY has to be set before gtk_init_check, which opens
    // the display it names. If the server gave no display, GTK is not started at all and SetUp
    // reports it.
    static void SetUpTestSuite() {
        g_dir = std::make_unique<testing::TempDir>();
        g_xvfb = std::make_unique<testing::Xvfb>(ORVALIS_XVFB, *g_dir / "xvfb.log");
        if (g_xvfb->display().empty()) return;
        ::setenv("DISPLAY", g_xvfb->display().c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        g_gtk = gtk_init_check(nullptr, nullptr) != FALSE;
    }
    static void TearDownTestSuite() {
        // The server goes before the folder that holds its log file.
        g_xvfb.reset();
        g_dir.reset();
    }
    void SetUp() override {
        // A build without Xvfb skips the tests, but an Xvfb that is there and does not lead to a
        // working GTK is a failure.
        if (std::string(ORVALIS_XVFB).empty()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(g_gtk) << "no display";
    }
};

// The open box with the caption "Orvalis", if one is mapped.
GtkWidget* open_box() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
        auto* w = static_cast<GtkWidget*>(l->data);
        // The mapped test leaves out a dialog that exists but is not on screen, such as one not
        // shown yet or already hidden.
        if (GTK_IS_DIALOG(w) && gtk_widget_get_mapped(w) &&
            g_strcmp0(gtk_window_get_title(GTK_WINDOW(w)), "Orvalis") == 0) {
            found = w;
        }
    }
    // Frees the list alone; the windows in it are not owned by the caller.
    g_list_free(all);
    return found;
}

// Calls `look` every 50 ms with the open box (null while none) until it answers true.
struct Watcher {
    // The box functions return only once their box is closed, so the test cannot act after calling
    // them. It acts from this callback instead, which a timer runs while the box waits.
    std::function<bool(GtkWidget*)> look;
    guint id = 0;
    bool done = false;
    // The timer keeps a bare pointer to this object, so a Watcher must stay where it is and
    // outlive the timer; each test therefore calls stop() before its Watcher goes out of scope.
    void start() { id = g_timeout_add(50, &Watcher::tick, this); }
    void stop() {
        // Once `look` has answered true, GLib has already removed the timer, and removing its id
        // again would be an error.
        if (!done) g_source_remove(id);
        done = true;
    }
    static gboolean tick(gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        self->done = self->look(open_box());
        return self->done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }
};

// Lists a widget before its children, depth first, so the order of `out` follows the layout of the
// box.
void collect(GtkWidget* w, std::vector<GtkWidget*>& out) {
    out.push_back(w);
    if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = kids; l != nullptr; l = l->next) collect(static_cast<GtkWidget*>(l->data), out);
        g_list_free(kids);
    }
}

std::vector<std::string> label_texts(GtkWidget* box) {
    std::vector<GtkWidget*> all;
    collect(gtk_dialog_get_content_area(GTK_DIALOG(box)), all);
    std::vector<std::string> out;
    for (GtkWidget* w : all) {
        if (GTK_IS_LABEL(w)) out.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
    }
    return out;
}

// Answers -1, outside the bar's range of 0 to 1, when the box has no progress bar.
double bar_fraction(GtkWidget* box) {
    std::vector<GtkWidget*> all;
    collect(box, all);
    for (GtkWidget* w : all) {
        if (GTK_IS_PROGRESS_BAR(w)) return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w));
    }
    return -1;
}

// Closing the box without choosing a button must count as a no, which the third case checks.
TEST_F(Boxes, APromptAnswersYesOnlyForYes) {
    struct Case {
        app::PromptIcon icon;
        GtkMessageType type;
        int response;  // what the player does; GTK_RESPONSE_DELETE_EVENT: closes the box
        bool answer;
    } cases[] = {
        {app::PromptIcon::Information, GTK_MESSAGE_INFO, GTK_RESPONSE_YES, true},
        {app::PromptIcon::Warning, GTK_MESSAGE_WARNING, GTK_RESPONSE_NO, false},
        {app::PromptIcon::Error, GTK_MESSAGE_ERROR, GTK_RESPONSE_DELETE_EVENT, false},
    };
    for (const auto& c : cases) {
        // Starts with a type that no case expects, so a box whose type was not read fails the
        // comparison below.
        GtkMessageType seen_type = GTK_MESSAGE_OTHER;
        std::string seen_text;
        Watcher watch{[&](GtkWidget* box) {
            if (box == nullptr) return false;
            g_object_get(box, "message-type", &seen_type, nullptr);
            gchar* text = nullptr;
            // This property comes back as a new string, which the caller has to free.
            g_object_get(box, "text", &text, nullptr);
            seen_text = text != nullptr ? text : "";
            g_free(text);
            // Comes last, after the type and text have been read, because the answer lets the box
            // close.
            gtk_dialog_response(GTK_DIALOG(box), c.response);
            return true;
        }};
        watch.start();
        const bool answer = ask_yes_no_box("Установить сейчас?\n\nВторая строка.", c.icon);
        watch.stop();
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(seen_type, c.type);
        EXPECT_EQ(seen_text, "Установить сейчас?\n\nВторая строка.");
        // A box left open would also be picked up by the watcher of the next case.
        EXPECT_EQ(open_box(), nullptr) << "the box is gone once answered";
    }
}

// That there is no button for "yes" shows that this is a notice and not a question.
TEST_F(Boxes, TheWarningHasOneOkButton) {
    GtkMessageType seen_type = GTK_MESSAGE_OTHER;
    Watcher watch{[&](GtkWidget* box) {
        if (box == nullptr) return false;
        g_object_get(box, "message-type", &seen_type, nullptr);
        EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK), nullptr);
        EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_YES), nullptr);
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        return true;
    }};
    watch.start();
    show_warning_box("Orvalis запущен из временной папки");
    watch.stop();
    EXPECT_EQ(seen_type, GTK_MESSAGE_WARNING);
}

// The test plays the worker by writing to the shared progress, in steps over several ticks: the
// first sets 1 of 4 MiB, a later one sees that share on screen and reports the end. The bar then
// stands at 1/4 = 0.25.
TEST_F(Boxes, ADownloadShowsItsShareAndClosesWhenTheWorkerEnds) {
    auto progress = std::make_shared<app::InstallProgress>();
    progress->total = 4u << 20;
    std::vector<std::string> labels;
    double fraction = -1;
    bool finished_set = false;
    Watcher watch{[&](GtkWidget* box) {
        if (box == nullptr) return false;
        // Answers false so that the watcher runs again: the box needs time to pick up the new
        // number.
        if (progress->done.load() == 0) {
            progress->done = 1u << 20;
            return false;
        }
        // The timer has shown 1 of 4 MiB.
        auto texts = label_texts(box);
        // The box refreshes on its own timer, so the text may not be there yet; the next tick
        // looks again.
        if (std::find(texts.begin(), texts.end(), "Скачано 1 МБ из 4 МБ") == texts.end()) return false;
        labels = texts;
        fraction = bar_fraction(box);
        progress->finished = true;
        finished_set = true;
        return true;
    }};
    watch.start();
    show_progress_box("Скачиваем установщик WebView2", "Полный установщик.", progress);
    watch.stop();
    // Stops here if the callback never got to the end, because labels[0] below needs a filled
    // list.
    ASSERT_TRUE(finished_set);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels[0], "Скачиваем установщик WebView2");
    EXPECT_DOUBLE_EQ(fraction, 0.25);
    // An end reported by the worker must not look like a cancel by the player.
    EXPECT_FALSE(progress->cancel_requested.load());
    EXPECT_EQ(open_box(), nullptr);
}

// When cancelling is allowed, one click closes the box and sets cancel_requested. When it is not,
// the click has no effect: the box is still there on the next tick, and the test ends it by
// setting finished.
TEST_F(Boxes, CancelClosesTheBoxOnlyWhenItCounts) {
    struct Case {
        bool cancellable;
        bool cancelled;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        auto progress = std::make_shared<app::InstallProgress>();  // total 0: a moving bar
        progress->cancellable = c.cancellable;
        int clicks = 0;
        Watcher watch{[&](GtkWidget* box) {
            if (box == nullptr) return false;
            // The click is sent once; a later tick that still finds a box means the click did not
            // close it.
            if (clicks == 0) {
                ++clicks;
                gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
                return false;
            }
            // Still open after the click: only a worker that ends closes it.
            EXPECT_FALSE(c.cancellable);
            progress->finished = true;
            return true;
        }};
        watch.start();
        show_progress_box("Устанавливаем Microsoft Edge WebView2", "Установка.", progress);
        // In the cancellable case `look` never answers true, so this call is what removes the
        // timer before `watch` and `clicks` go out of scope.
        watch.stop();
        EXPECT_EQ(progress->cancel_requested.load(), c.cancelled);
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(open_box(), nullptr);
    }
}

}  // namespace
}  // namespace orvalis::shell
