// The boot page in WebKitGTK as the launcher's shell loads it, timed up to
// the moment the shell maps a window: each page of DIST is served over the
// `app` scheme on this program's main thread, into a hidden, realised
// 460 x 372 window with a transparent background, drawn without a GPU, the
// sandbox on and a fresh web context (so a web process of its own) for every
// load. At the load's end the shell's laid-out call runs in the page; its
// answer is the shell's moment to map. INIT_JS runs in the page before its
// own scripts (the fake shell).
//
//   bench-boot-webkit RUNS INIT_JS DIST CACHE PAGE...
//
// CACHE is "browser" (a memory cache, as the shell has) or "viewer" (none).
// Every page is loaded RUNS times, the pages in turn, the order rotating.
// Prints per page the medians, in ms, from the load's start to its commit
// and from the commit to the load's end and to the laid-out answer.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Times {
    std::vector<double> committed, finished, laid_out;  // finished and laid out after the commit
};

struct Bench {
    int runs = 0;
    std::string init_js, dist;
    WebKitCacheModel cache = WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
    std::vector<std::string> pages;
    std::vector<Times> times;
    int done = 0;  // loads so far
    gint64 t0 = 0;
    double committed = 0, finished = 0;
    GtkWidget* window = nullptr;
};

double ms_since(gint64 t0) { return static_cast<double>(g_get_monotonic_time() - t0) / 1000.0; }

double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs.empty() ? 0 : xs[xs.size() / 2];
}

const char* type_of(const std::string& path) {
    for (const auto& [ext, type] : {std::pair{".html", "text/html"},
                                    {".js", "text/javascript"},
                                    {".css", "text/css"},
                                    {".png", "image/png"},
                                    {".woff2", "font/woff2"}}) {
        if (path.ends_with(ext)) return type;
    }
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* bench = static_cast<Bench*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    gchar* body = nullptr;
    gsize size = 0;
    if (!g_file_get_contents((bench->dist + path).c_str(), &body, &size, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_content_type(response, type_of(path));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void next(Bench& bench);

void on_laid_out(GObject* source, GAsyncResult* result, gpointer data) {
    auto& bench = *static_cast<Bench*>(data);
    const double at = ms_since(bench.t0);
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
        g_object_unref(value);
    else g_error_free(error);
    const std::size_t n = bench.pages.size();
    auto& t = bench.times[(static_cast<std::size_t>(bench.done) + static_cast<std::size_t>(bench.done) / n) % n];
    t.committed.push_back(bench.committed);
    t.finished.push_back(bench.finished - bench.committed);
    t.laid_out.push_back(at - bench.committed);
    gtk_widget_destroy(std::exchange(bench.window, nullptr));
    ++bench.done;
    g_idle_add(
        +[](gpointer b) -> gboolean {
            next(*static_cast<Bench*>(b));
            return G_SOURCE_REMOVE;
        },
        &bench);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& bench = *static_cast<Bench*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) bench.committed = ms_since(bench.t0);
    if (event != WEBKIT_LOAD_FINISHED) return;
    bench.finished = ms_since(bench.t0);
    // The shell's own laid-out call (gtk/reveal.cpp).
    webkit_web_view_call_async_javascript_function(view,
                                                   "return document.documentElement.getBoundingClientRect().height;",
                                                   -1, nullptr, nullptr, nullptr, nullptr, &on_laid_out, &bench);
}

void next(Bench& bench) {
    const std::size_t n = bench.pages.size();
    if (bench.done == bench.runs * static_cast<int>(n)) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto& t = bench.times[i];
            std::printf(
                "%s: committed %.1f ms after the start; after the commit: load finished %.1f ms, laid out %.1f ms\n",
                bench.pages[i].c_str(), median(t.committed), median(t.finished), median(t.laid_out));
        }
        gtk_main_quit();
        return;
    }
    const auto& page =
        bench.pages[(static_cast<std::size_t>(bench.done) + static_cast<std::size_t>(bench.done) / n) % n];
    WebKitWebContext* web = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(web, TRUE);
    webkit_web_context_set_cache_model(web, bench.cache);
    webkit_web_context_register_uri_scheme(web, "app", &serve, &bench, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(bench.init_js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    bench.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(bench.window), 460, 372);
    gtk_window_set_decorated(GTK_WINDOW(bench.window), FALSE);
    gtk_widget_set_app_paintable(bench.window, TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(bench.window)))
        gtk_widget_set_visual(bench.window, rgba);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
    g_object_unref(web);
    g_object_unref(content);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load), &bench);
    gtk_container_add(GTK_CONTAINER(bench.window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(bench.window);
    bench.t0 = g_get_monotonic_time();
    webkit_web_view_load_uri(view, ("app://localhost/" + page).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 6) {
        g_printerr("usage: bench-boot-webkit RUNS INIT_JS DIST browser|viewer PAGE...\n");
        return 2;
    }
    Bench bench;
    bench.runs = std::atoi(argv[1]);
    gchar* init = nullptr;
    if (bench.runs < 1 || !g_file_get_contents(argv[2], &init, nullptr, nullptr)) {
        g_printerr("bench-boot-webkit: bad RUNS or unreadable INIT_JS\n");
        return 2;
    }
    bench.init_js = init;
    g_free(init);
    bench.dist = argv[3];
    bench.cache =
        std::string(argv[4]) == "viewer" ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER : WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
    for (int i = 5; i < argc; ++i) bench.pages.emplace_back(argv[i]);
    bench.times.resize(bench.pages.size());
    next(bench);
    gtk_main();
    return 0;
}
