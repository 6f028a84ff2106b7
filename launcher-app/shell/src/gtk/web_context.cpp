// The web context the windows share, the page scheme that serves the
// embedded page, and what a page may load.

#include "assets/page.hpp"
#include "gtk/shell_impl.hpp"

#include <libsoup/soup.h>

namespace orvalis::shell {
namespace {

bool is_web_link(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    return u.starts_with("http://") || u.starts_with("https://");
}

}  // namespace

bool is_app_page(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    return u == kPageOrigin || u.starts_with(std::string(kPageOrigin) + "/");
}

void request_page(ShellWindow& w) {
    if (w.page_requested) return;
    w.page_requested = true;
    webkit_web_view_load_uri(w.view, std::string(kPageUrl).c_str());
}

WebKitWebContext* new_page_context(const std::filesystem::path& data_dir, WebKitURISchemeRequestCallback serve,
                                   gpointer data) {
    const auto base = (data_dir / "webview").string();
    const auto cache = (data_dir / "webview" / "cache").string();
    GPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager.get());
    webkit_web_context_set_sandbox_enabled(web, TRUE);
    // The memory cache holds what a page preloads until the page uses it.
    // Without one (the document viewer's model) every preload is fetched
    // again when it is used: the boot page's faces only once its view has
    // been styled, and its window was mapped about 100 ms after the view's
    // first request in place of a few. The page scheme's answers are the
    // embedded files, the same for the program's whole run.
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_register_uri_scheme(web, std::string(kPageScheme).c_str(), serve, data, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
    return web;
}

void GtkShell::Impl::make_web_context() {
    web = new_page_context(options.data_dir, &Impl::on_page_request, this);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
    }
}

void GtkShell::Impl::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_page(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    PageResponse page = serve_page(*impl->context.assets, uri);
    const auto size = static_cast<gint64>(page.body.size());
    auto* body = new std::string(std::move(page.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, page.content_type.c_str(), nullptr);
    for (const auto& [k, v] : page.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkShell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Another origin, or a new window: refused; a web link the user
    // followed goes to the system browser.
    const bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (followed && is_web_link(uri) && impl->options.open_url) impl->options.open_url(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkShell::Impl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace orvalis::shell
