/*
 * Builds the JSON of the page events and sends each payload under its matching event name. A
 * sender fills a payload struct, whose texts and lines are only views, and emit turns it into an
 * owning JSON value before the sink sees it. State, console and update payloads are maps, while
 * progress is a record whose order is set here.
 */
#include "events/events.hpp"

namespace orvalis::app {

StatePayload StatePayload::ready() { return StatePayload{.state = states::kReady}; }

StatePayload StatePayload::of(std::string_view client_id, std::string_view state) {
    return StatePayload{.state = state, .client_id = client_id};
}

StatePayload StatePayload::with_detail(std::string_view client_id, std::string_view state, std::string_view detail) {
    return StatePayload{.state = state, .client_id = client_id, .detail = detail};
}

StatePayload StatePayload::exited(std::string_view client_id, std::optional<std::int32_t> code) {
    // The given code always fills the outer optional, even when it is itself empty; that is what
    // keeps the key in the payload.
    return StatePayload{.state = states::kExited, .client_id = client_id, .code = code};
}

json::Value StatePayload::to_json() const {
    json::Map o;
    if (client_id) o.set("clientId", json::Value(*client_id));
    // Two layers give three results: no outer value leaves the key out, an empty inner one writes
    // null, and exit code 1 writes 1.
    if (code) o.set("code", *code ? json::Value(**code) : json::Value());
    if (detail) o.set("detail", json::Value(*detail));
    o.set("state", json::Value(state));
    return json::Value(std::move(o));
}

json::Value ProgressPayload::to_json() const {
    // A record keeps the order of these calls, so moving a line changes the text that is sent.
    json::Record o;
    o.push_back("clientId", json::Value(client_id));
    o.push_back("stage", json::Value(stage));
    o.push_back("done", json::Value(done));
    o.push_back("total", json::Value(total));
    o.push_back("bytesDone", json::Value(bytes_done));
    o.push_back("bytesTotal", json::Value(bytes_total));
    o.push_back("current", json::Value(current));
    return json::Value(std::move(o));
}

json::Value StdoutPayload::to_json() const {
    json::Array rows;
    rows.reserve(lines.size());
    for (const StdoutLine& line : lines)
        rows.push_back(json::Value(json::Array{json::Value(line.is_stderr), json::Value(line.text)}));
    json::Map o;
    o.set("clientId", json::Value(client_id));
    o.set("lines", json::Value(std::move(rows)));
    return json::Value(std::move(o));
}

// This gives a finished JSON value that no emit overload here wraps, so the sender names the event
// itself.
json::Value UpdatePayload::downloading(std::uint64_t bytes_done, std::uint64_t bytes_total) {
    json::Map o;
    o.set("bytesDone", json::Value(bytes_done));
    o.set("bytesTotal", json::Value(bytes_total));
    o.set("stage", json::Value("downloading"));
    return json::Value(std::move(o));
}

json::Value UpdatePayload::installing() {
    json::Map o;
    o.set("stage", json::Value("installing"));
    return json::Value(std::move(o));
}

void emit(EventSink& sink, const StatePayload& payload) { sink.emit(kStateEvent, payload.to_json()); }

void emit(EventSink& sink, const ProgressPayload& payload) { sink.emit(kProgressEvent, payload.to_json()); }

void emit(EventSink& sink, const StdoutPayload& payload) { sink.emit(kStdoutEvent, payload.to_json()); }

}  // namespace orvalis::app
