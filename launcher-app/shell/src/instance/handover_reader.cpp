/*
 * Takes peers from the guard's listening descriptor and collects each one's message through
 * asynchronous GIO reads on the main loop. on_listener makes a Connection per peer; read_more and
 * on_read then alternate until the stream ends, fails, grows too long or is cancelled, and end()
 * frees the Connection and may call the handler. State is shared by the reader and its
 * connections, so callbacks still due after the reader is gone find it alive.
 */
#include "instance/handover_reader.hpp"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>

#include <set>
#include <string>

namespace orvalis::shell {

namespace {

constexpr gsize kChunk = 64 * 1024;

struct Connection;

}  // namespace

struct HandoverReader::State {
    InstanceGuard* guard = nullptr;
    Handler on_start;
    guint limit_ms = 0;
    guint watch = 0;
    bool closed = false;
    std::set<Connection*> open;
    // Weak, because a strong pointer to itself would keep State from ever being freed. on_listener
    // gets only a raw pointer and locks this to give each Connection its share.
    std::weak_ptr<State> self;
};

namespace {

// One peer's read, owned by the loop's callbacks until it ends.
struct Connection {
    std::shared_ptr<HandoverReader::State> state;
    GInputStream* stream = nullptr;
    GCancellable* cancel = nullptr;
    guint timer = 0;
    std::string message;

    ~Connection() {
        if (timer != 0) g_source_remove(timer);
        g_object_unref(cancel);
        g_object_unref(stream);  // closes the descriptor
    }
};

void read_more(Connection* c);

void end(Connection* c, bool complete) {
    // This copy keeps State alive past the delete, even if the handler destroys the reader.
    auto state = c->state;
    state->open.erase(c);
    std::optional<SecondStart> start;
    if (complete) start = decode_second_start(c->message);
    delete c;
    if (start && !state->closed && state->on_start) state->on_start(*start);
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (bytes == nullptr) {
        g_clear_error(&error);
        end(c, false);  // cut off at the limit, or the peer went wrong
        return;
    }
    gsize size = 0;
    const auto* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size == 0) {
        g_bytes_unref(bytes);
        // Only the end of the stream completes a message, so the peer must close its sending side.
        end(c, !c->state->closed);
        return;
    }
    c->message.append(data_ptr, size);
    g_bytes_unref(bytes);
    if (c->message.size() > kMaxSecondStart || c->state->closed) {
        end(c, false);
        return;
    }
    read_more(c);
}

void read_more(Connection* c) {
    g_input_stream_read_bytes_async(c->stream, kChunk, G_PRIORITY_DEFAULT, c->cancel, &on_read, c);
}

gboolean on_limit(gpointer data) {
    auto* c = static_cast<Connection*>(data);
    // Returning G_SOURCE_REMOVE ends the timer, so the id is cleared to keep ~Connection from
    // removing it again. `c` is not freed here, as the pending read still points to it.
    c->timer = 0;
    g_cancellable_cancel(c->cancel);  // the pending read ends with "cancelled"
    return G_SOURCE_REMOVE;
}

gboolean on_listener(gint, GIOCondition, gpointer data) {
    auto* state = static_cast<HandoverReader::State*>(data);
    if (state->guard->fd() < 0) {
        state->watch = 0;
        return G_SOURCE_REMOVE;
    }
    while (auto fd = state->guard->accept_peer()) {
        auto* c = new Connection;
        c->state = state->self.lock();  // outlives the reader while callbacks are due
        c->stream = g_unix_input_stream_new(*fd, TRUE);
        c->cancel = g_cancellable_new();
        state->open.insert(c);
        c->timer = g_timeout_add(state->limit_ms, &on_limit, c);
        read_more(c);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

HandoverReader::HandoverReader(InstanceGuard& guard, Handler on_start, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>()) {
    state_->self = state_;
    state_->guard = &guard;
    state_->on_start = std::move(on_start);
    state_->limit_ms = static_cast<guint>(limit.count());
    if (guard.fd() >= 0) state_->watch = g_unix_fd_add(guard.fd(), G_IO_IN, &on_listener, state_.get());
}

HandoverReader::~HandoverReader() {
    state_->closed = true;
    // on_listener holds a raw pointer to State, so the watch must go before the reader's share
    // does.
    if (state_->watch != 0) g_source_remove(state_->watch);
    // The reads in flight end on the loop, later; none of them hands anything over now.
    for (Connection* c : state_->open) g_cancellable_cancel(c->cancel);
}

std::size_t HandoverReader::reading() const { return state_->open.size(); }

}  // namespace orvalis::shell
