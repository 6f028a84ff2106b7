// Events: to the native listeners on the sender's thread, then to every
// window's page on the main thread. The page gets the events of one frame in
// one call, in the order they were sent and behind the work (command
// replies) posted before them: one call per event costs the web process more
// than the events' own handling when a sync sends thousands.
//
// One call at a time: while the pages run a call, and for a frame after it,
// the queue of work for the main thread waits, so that the web process draws
// between two calls (it takes the shell's messages before its own drawing)
// and holds no pile of calls; what is sent meanwhile joins the next call. A
// game that floods its console thus reaches the page as one call a frame of
// at most `kEventBatchBytes`, and replies never overtake the events before
// them.
//
// Bounded: a sender on another thread waits while the queued text is over
// `kQueuedEventBytesLimit`, so the queue holds at most that and one event.
// The main thread never waits; at the exit every waiting sender is released.

#include "gtk/shell_impl.hpp"
#include "json/writer.hpp"

#include <memory>

namespace orvalis::shell {
namespace {

// How long the first event of a batch waits for others: one frame.
constexpr guint kEventFrameMs = 16;
// A batch this long takes no more events: about one 2,000-line console batch,
// so that one call, and the frame after it, draws one batch at most.
constexpr std::size_t kEventBatchBytes = std::size_t{256} << 10;
// How often the queue looks again while the pages run a call, and how many
// looks it waits at most: a page whose web process still answers is only
// slow (a loaded machine) and its call is waited for, so the next one never
// follows it at once; one that does not answer (stopped, hung) holds the
// queue only until WebKit says so, and never longer than the looks allow.
constexpr guint kEventCallLookMs = 1000;
constexpr unsigned kEventCallLooks = 10;
// kQueuedEventBytesLimit (shell_impl.hpp): how much event text waits here at most.

// Which hold of the queue a callback belongs to.
struct EventsHold {
    GtkShell::Impl* impl;
    unsigned round;
    unsigned looks = 0;
    bool function_call = false;
};

// A batch is the JSON text of an array of event names and payload texts. The
// pages get it as the argument of one function whose body never changes, so
// the web process compiles that body once and takes the batch as a string it
// parses as JSON, not as a new script of up to `kEventBatchBytes` to compile
// (and keep among its compiled scripts) for every call.
constexpr std::string_view kBatchOpen = "[";
constexpr std::string_view kBatchClose = "]";
constexpr const char* kEventsFunction =
    "return window.__ORVALIS_EVENTS__&&window.__ORVALIS_EVENTS__(JSON.parse(events))";
// A batch that is not valid UTF-8 (a GVariant string must be) goes as a script, as before.
constexpr std::string_view kScriptOpen = "window.__ORVALIS_EVENTS__&&window.__ORVALIS_EVENTS__(";
constexpr std::string_view kScriptClose = ")";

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
    std::unique_lock lock(queue_mutex);
    if (std::this_thread::get_id() != main_thread) {
        events_room.wait(lock, [this] { return events_closed || queued_event_bytes <= kQueuedEventBytesLimit; });
    }
    if (events_closed) return;
    const std::size_t before = open_events ? open_events->size() : 0;
    if (!open_events) {
        auto batch = std::make_shared<std::string>(kBatchOpen);
        open_events = batch;
        queue.push_back([this, batch = std::move(batch)] {
            std::string text;
            {
                std::lock_guard inner(queue_mutex);
                if (open_events == batch) open_events.reset();
                queued_event_bytes -= batch->size();
                text = std::move(*batch);
            }
            events_room.notify_all();
            text += kBatchClose;
            deliver(text);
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
    queued_event_bytes += open_events->size() - before;
    if (open_events->size() >= kEventBatchBytes) open_events.reset();
}

void GtkShell::Impl::close_events() {
    {
        std::lock_guard lock(queue_mutex);
        events_closed = true;
    }
    events_room.notify_all();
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

void GtkShell::Impl::deliver(const std::string& batch) {
    guint calls = 0;
    const unsigned round = events_round;
    GVariant* args = nullptr;
    std::string script;
    if (g_utf8_validate_len(batch.data(), batch.size(), nullptr)) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "events", g_variant_new_string(batch.c_str()));
        args = g_variant_ref_sink(g_variant_builder_end(&builder));
    } else {
        script.reserve(kScriptOpen.size() + batch.size() + kScriptClose.size());
        script.append(kScriptOpen).append(batch).append(kScriptClose);
    }
    for (const auto& [_, w] : windows) {
        if (!is_app_page(webkit_web_view_get_uri(w->view))) continue;
        auto* hold = new EventsHold{this, round, 0, args != nullptr};
        if (args != nullptr) {
            webkit_web_view_call_async_javascript_function(w->view, kEventsFunction, -1, args, nullptr, nullptr,
                                                           nullptr, &Impl::on_events_done, hold);
        } else {
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, &Impl::on_events_done, hold);
        }
        ++calls;
    }
    if (args != nullptr) g_variant_unref(args);
    if (calls == 0) return;
    {
        std::lock_guard lock(queue_mutex);
        events_held = true;
    }
    events_in_flight = calls;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kEventCallLookMs,
        [](gpointer data) -> gboolean {
            auto* hold = static_cast<EventsHold*>(data);
            Impl* impl = hold->impl;
            if (hold->round != impl->events_round) return G_SOURCE_REMOVE;  // finished meanwhile
            if (++hold->looks < kEventCallLooks && impl->pages_answer()) return G_SOURCE_CONTINUE;
            impl->events_finished(hold->round);
            return G_SOURCE_REMOVE;
        },
        new EventsHold{this, round}, [](gpointer data) { delete static_cast<EventsHold*>(data); });
}

bool GtkShell::Impl::pages_answer() const {
    for (const auto& [_, w] : windows) {
        if (w->view == nullptr || !is_app_page(webkit_web_view_get_uri(w->view))) continue;
        if (webkit_web_view_get_is_web_process_responsive(w->view) == FALSE) return false;
    }
    return true;
}

void GtkShell::Impl::on_events_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EventsHold> hold(static_cast<EventsHold*>(data));
    GError* error = nullptr;
    JSCValue* value = hold->function_call
                          ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)
                          : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    Impl* impl = hold->impl;
    if (hold->round != impl->events_round || impl->events_in_flight == 0) return;
    if (--impl->events_in_flight > 0) return;
    // A frame for the web process to draw what the call changed.
    hold->round = impl->events_round;
    g_timeout_add_full(G_PRIORITY_DEFAULT, kEventFrameMs, &Impl::on_events_release, hold.release(),
                       [](gpointer p) { delete static_cast<EventsHold*>(p); });
}

gboolean GtkShell::Impl::on_events_release(gpointer data) {
    const auto* hold = static_cast<const EventsHold*>(data);
    hold->impl->events_finished(hold->round);
    return G_SOURCE_REMOVE;
}

void GtkShell::Impl::events_finished(unsigned round) {
    if (round != events_round) return;
    ++events_round;
    events_in_flight = 0;
    {
        std::lock_guard lock(queue_mutex);
        events_held = false;
    }
    // The drain stopped at the hold with `drain_scheduled` still set.
    drain(this);
}

}  // namespace orvalis::shell
