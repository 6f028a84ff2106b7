// Events: to the native listeners on the sender's thread, then to every
// window's page on the main thread. The page gets the events of one frame in
// one script call, in the order they were sent and behind the work (command
// replies) posted before them: one call per event costs the web process more
// than the events' own handling when a sync sends thousands.

#include "gtk/shell_impl.hpp"
#include "json/writer.hpp"

namespace orvalis::shell {
namespace {

// How long the first event of a batch waits for others: one frame.
constexpr guint kEventFrameMs = 16;
// A batch this long takes no more events, so that no script grows without bound.
constexpr std::size_t kEventBatchBytes = std::size_t{1} << 20;

constexpr std::string_view kBatchOpen = "window.__ORVALIS_EVENTS__&&window.__ORVALIS_EVENTS__([";
constexpr std::string_view kBatchClose = "])";

}  // namespace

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
    const std::string text = json::write_compact(payload);
    for (const auto& fn : native) fn(text);
    impl_->post_event(event, text);
}

void GtkShell::Impl::post_event(std::string_view event, std::string_view payload) {
    std::lock_guard lock(queue_mutex);
    if (!open_events) {
        auto batch = std::make_shared<std::string>(kBatchOpen);
        open_events = batch;
        queue.push_back([this, batch = std::move(batch)] {
            std::string script;
            {
                std::lock_guard inner(queue_mutex);
                if (open_events == batch) open_events.reset();
                script = std::move(*batch);
            }
            script += kBatchClose;
            deliver(script);
        });
        // A drain that is due anyway takes the batch with it.
        if (!drain_scheduled && !events_timer) {
            events_timer = true;
            g_timeout_add_full(G_PRIORITY_DEFAULT, kEventFrameMs, &Impl::on_events_frame, this, nullptr);
        }
    } else {
        open_events->push_back(',');
    }
    json::append_quoted(*open_events, event);
    open_events->push_back(',');
    json::append_quoted(*open_events, payload);
    if (open_events->size() >= kEventBatchBytes) open_events.reset();
}

gboolean GtkShell::Impl::on_events_frame(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    {
        std::lock_guard lock(impl->queue_mutex);
        impl->events_timer = false;
        if (impl->drain_scheduled) return G_SOURCE_REMOVE;
        impl->drain_scheduled = true;
    }
    return drain(data);
}

void GtkShell::Impl::deliver(const std::string& script) {
    for (const auto& [_, w] : windows) {
        if (!is_app_page(webkit_web_view_get_uri(w->view))) continue;
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace orvalis::shell
