// A shown window in a real WebKit view under Xvfb: what waits for the first
// window (the hidden pages, the desktop registration) runs once that window
// is mapped on the X server, as any other client sees it, and only once.

#include "gtk/shell_impl.hpp"
#include "testing/temp_dir.hpp"
#include "testing/time_scale.hpp"
#include "xvfb.hpp"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace orvalis::shell {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<testing::TempDir> g_reveal_dir;
std::unique_ptr<testing::Xvfb> g_reveal_xvfb;

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    static const std::string page = "<!doctype html><html><body><p>Загрузка</p></body></html>";
    GBytes* bytes = g_bytes_new_static(page.data(), page.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.size()));
    webkit_uri_scheme_response_set_content_type(response, "text/html");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The window's map state as another X client (xwininfo) sees it.
std::string map_state(const std::string& display, unsigned long xid) {
    const std::string id = std::to_string(xid);
    const char* argv[] = {"xwininfo", "-display", display.c_str(), "-id", id.c_str(), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                      &out, nullptr, &status, nullptr))
        return "no xwininfo";
    const std::string text = out != nullptr ? out : "";
    g_free(out);
    const auto at = text.find("Map State: ");
    return at == std::string::npos ? "unknown" : text.substr(at + 11, text.find('\n', at) - at - 11);
}

class Reveal : public ::testing::Test {
protected:
    // GTK opens one display per process: a suite that ran before in this
    // process may have opened it already.
    static void SetUpTestSuite() {
        g_reveal_dir = std::make_unique<testing::TempDir>();
        if (gdk_display_get_default() != nullptr) return;
        g_reveal_xvfb = std::make_unique<testing::Xvfb>(ORVALIS_XVFB, *g_reveal_dir / "xvfb.log");
        if (g_reveal_xvfb->display().empty()) return;
        ::setenv("DISPLAY", g_reveal_xvfb->display().c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        gtk_init_check(nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        g_reveal_xvfb.reset();
        g_reveal_dir.reset();
    }
    void SetUp() override {
        if (std::string(ORVALIS_XVFB).empty()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(gdk_display_get_default(), nullptr) << "no display";
        gchar* xwininfo = g_find_program_in_path("xwininfo");
        const bool found = xwininfo != nullptr;
        g_free(xwininfo);
        if (!found) GTEST_SKIP() << "xwininfo is not installed";
    }
};

TEST_F(Reveal, WhatWaitsForTheFirstWindowRunsOnceItIsMappedOnTheServer) {
    GtkShell::Impl impl;
    impl.web = new_page_context(*g_reveal_dir / "data", &serve_page, nullptr);
    ShellWindow* w = impl.create(kBootSpec, {.shown = true, .page_at_once = true});
    ASSERT_NE(w, nullptr);
    const std::string display = gdk_display_get_name(gdk_display_get_default());
    const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(w->window));
    EXPECT_EQ(map_state(display, xid), "IsUnMapped") << "mapped before its page was laid out";

    // The work holds the loop, as a web process's start or the registration's
    // thread start would: the map must have left the program before it runs.
    int runs = 0;
    std::string seen;
    auto work = [&] {
        ++runs;
        const auto deadline = std::chrono::steady_clock::now() + testing::scaled(2000ms);
        do {
            seen = map_state(display, xid);
            if (seen != "IsUnMapped") return;
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
    };
    impl.after_first_window.push_back(work);

    bool late = false;
    const guint limit = g_timeout_add(
        static_cast<guint>(testing::scaled_ms(60000)),
        +[](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    while (runs == 0 && !late) g_main_context_iteration(nullptr, TRUE);
    // A later laid-out answer (a reload) runs nothing again.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!late) g_source_remove(limit);
    impl.quitting = true;
    gtk_widget_destroy(w->window);
    g_object_unref(impl.web);

    ASSERT_EQ(runs, 1) << "the work waiting for the first window ran " << runs << " times";
    EXPECT_TRUE(impl.first_window_up);
    // Before, the map waited in the program's output buffer until the loop
    // ran again, after the work.
    EXPECT_EQ(seen, "IsViewable") << "what waited for the first window ran before the X server had mapped it";
}

}  // namespace
}  // namespace orvalis::shell
