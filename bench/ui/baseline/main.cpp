// The one-line web view that the boot window is measured against: a GTK 3
// window of 460 x 372 without decorations, one WebKitGTK view with the
// sandbox on and its data in DATA_DIR, showing a one-line page whose script
// asks BASE_URL/dl/launcher/latest.json for the release document, as the
// boot view's first request does. Like the launcher's windows, it maps its
// window only once its page has loaded, so that the two "mapped" moments are
// alike.
//
//   bench-boot-baseline BASE_URL DATA_DIR
//
// It runs until it is stopped.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        g_printerr("usage: bench-boot-baseline BASE_URL DATA_DIR\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    const std::string base = argv[1];
    const std::string data = argv[2];
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", (data + "/cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(context, TRUE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "baseline");
    gtk_window_set_default_size(GTK_WINDOW(window), 460, 372);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_widget_set_size_request(window, 460, 372);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    const std::string page = "<p>Orvalis</p><script>fetch('" + base + "/dl/launcher/latest.json')</script>";
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer w) {
                         if (event == WEBKIT_LOAD_FINISHED) gtk_widget_show(GTK_WIDGET(w));
                     }),
                     window);
    gtk_widget_show(view);
    gtk_widget_realize(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), (base + "/").c_str());
    gtk_main();
    return 0;
}
