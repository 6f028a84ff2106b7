// Events: to the native listeners on the sender's thread, then to every
// window's page on the main thread.

#include "gtk/shell_impl.hpp"
#include "json/writer.hpp"

namespace orvalis::shell {

void GtkShell::listen(std::string_view event, NativeListener listener) {
    std::lock_guard lock(impl_->listeners_mutex);
    impl_->listeners.emplace_back(std::string(event), std::move(listener));
}

void GtkShell::emit(std::string_view event, const json::Value& payload) {
    std::vector<NativeListener> native;
    {
        std::lock_guard lock(impl_->listeners_mutex);
        for (const auto& [name, fn] : impl_->listeners) {
            if (name == event) native.push_back(fn);
        }
    }
    if (!native.empty()) {
        const std::string text = json::write_compact(payload);
        for (const auto& fn : native) fn(text);
    }
    std::string script = "window.__ORVALIS_EVENT__&&window.__ORVALIS_EVENT__(";
    json::append_quoted(script, event);
    script += ',';
    json::append_quoted(script, json::write_compact(payload));
    script += ')';
    impl_->post([impl = impl_.get(), script = std::move(script)] { impl->deliver(script); });
}

void GtkShell::Impl::deliver(const std::string& script) {
    for (const auto& [_, w] : windows) {
        if (!is_app_page(webkit_web_view_get_uri(w->view))) continue;
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

}  // namespace orvalis::shell
