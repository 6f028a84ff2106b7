// The windows' web context in a real WebKit view under Xvfb: a page that
// preloads its face and its picture gets each from the page scheme once,
// the preload being what the page then uses.

#include "gtk/shell_impl.hpp"
#include "testing/temp_dir.hpp"
#include "testing/time_scale.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace orvalis::shell {
namespace {

std::unique_ptr<testing::TempDir> g_site_dir;
std::unique_ptr<testing::Xvfb> g_site_xvfb;

// A face of the machine's own, as the fonts the page ships are.
std::filesystem::path some_face() {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator("/usr/share/fonts", ec)) {
        if (e.path().extension() == ".ttf") return e.path();
    }
    return {};
}

// A real PNG, as the encoder the desktop uses writes it.
std::string some_png() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    gdk_pixbuf_fill(pixbuf, 0xff9f1aff);
    gchar* data = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    std::string out(data, size);
    g_free(data);
    return out;
}

struct Site {
    std::map<std::string, std::string> files;  // path -> body
    std::map<std::string, int> asked;          // path -> requests
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* site = static_cast<Site*>(data);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    ++site->asked[path];
    const auto it = site->files.find(path);
    if (it == site->files.end()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(it->second.data(), it->second.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(it->second.size()));
    const char* type = path.ends_with(".ttf") ? "font/ttf" : path.ends_with(".png") ? "image/png" : "text/html";
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

class PageContext : public ::testing::Test {
protected:
    // GTK opens one display per process: a suite that ran before in this
    // process may have opened it already.
    static void SetUpTestSuite() {
        g_site_dir = std::make_unique<testing::TempDir>();
        if (gdk_display_get_default() != nullptr) return;
        g_site_xvfb = std::make_unique<testing::Xvfb>(ORVALIS_XVFB, *g_site_dir / "xvfb.log");
        if (g_site_xvfb->display().empty()) return;
        ::setenv("DISPLAY", g_site_xvfb->display().c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        gtk_init_check(nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        g_site_xvfb.reset();
        g_site_dir.reset();
    }
    void SetUp() override {
        if (std::string(ORVALIS_XVFB).empty()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(gdk_display_get_default(), nullptr) << "no display";
    }
};

TEST_F(PageContext, WhatAPagePreloadsIsFetchedOnce) {
    const auto face = some_face();
    if (face.empty()) GTEST_SKIP() << "no TrueType face under /usr/share/fonts";
    std::ifstream in(face, std::ios::binary);
    Site site;
    site.files["/face.ttf"] = std::string(std::istreambuf_iterator<char>(in), {});
    site.files["/logo.png"] = some_png();
    // As the boot page does: the face and the picture asked for in the head,
    // used only once the body has been styled.
    site.files["/"] =
        "<!doctype html><html><head>"
        "<link rel=\"preload\" href=\"/face.ttf\" as=\"font\" type=\"font/ttf\" crossorigin=\"\">"
        "<link rel=\"preload\" href=\"/logo.png\" as=\"image\">"
        "<style>@font-face { font-family: Face; src: url(\"/face.ttf\"); } p { font-family: Face; }</style>"
        "</head><body><p>Загрузка</p><img src=\"/logo.png\" alt=\"\"></body></html>";

    WebKitWebContext* web = new_page_context(*g_site_dir / "data", &serve, &site);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    // Answers once the face is in use and the picture drawn.
    struct Wait {
        bool done = false;
        std::string answer;
    } wait;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         webkit_web_view_call_async_javascript_function(
                             v,
                             "await document.fonts.ready;"
                             "const img = document.querySelector('img');"
                             "if (!img.complete) await new Promise((r) => img.addEventListener('load', r));"
                             "return [...document.fonts].map((f) => f.status).join() + ' ' + img.naturalWidth;",
                             -1, nullptr, nullptr, nullptr, nullptr,
                             +[](GObject* source, GAsyncResult* result, gpointer data) {
                                 auto* w = static_cast<Wait*>(data);
                                 GError* error = nullptr;
                                 JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                                     WEBKIT_WEB_VIEW(source), result, &error);
                                 if (value != nullptr) {
                                     gchar* text = jsc_value_to_string(value);
                                     w->answer = text;
                                     g_free(text);
                                     g_object_unref(value);
                                 } else {
                                     w->answer = error->message;
                                     g_error_free(error);
                                 }
                                 w->done = true;
                             },
                             data);
                     }),
                     &wait);
    webkit_web_view_load_uri(view, "app://localhost/");
    bool late = false;
    const guint limit = g_timeout_add(
        static_cast<guint>(testing::scaled_ms(60000)),
        +[](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    while (!wait.done && !late) g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(limit);
    gtk_widget_destroy(window);
    g_object_unref(web);

    ASSERT_TRUE(wait.done) << "the page never answered";
    EXPECT_EQ(wait.answer, "loaded 16") << "the face loaded and the picture drawn";
    // With no memory cache each preload was fetched again when the page used it.
    for (const auto* path : {"/", "/face.ttf", "/logo.png"}) EXPECT_EQ(site.asked[path], 1) << path;
}

}  // namespace
}  // namespace orvalis::shell
