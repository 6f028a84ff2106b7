// Under WebKitWebDriver (`--automation=LABEL`): the driver's session asks
// for its web view, which is the window LABEL made for automation.

#include "gtk/shell_impl.hpp"

namespace orvalis::shell {

void GtkShell::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "orvalis");
    webkit_application_info_set_version(info, 0, 3, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_view), impl);
}

// A label of no known window drives the main window.
WebKitWebView* GtkShell::Impl::on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const std::string label = *impl->options.automation;
    if (ShellWindow* existing = impl->find(label)) return existing->view;
    const WindowSpec* spec = window_spec(label);
    return impl->create(spec != nullptr ? *spec : kMainSpec, {.automation = true})->view;
}

}  // namespace orvalis::shell
