/*
 * Trades the account's access token for the pair of tokens a native game is started with.
 * request_game_session picks the service's base, posts an empty request, and collects the reply in
 * a ReplySink whose status decides which error text applies. Only a 2xx reply that arrived whole
 * reaches parse_game_session, and its tokens are registered with the state before the caller gets
 * them.
 */
#include "hytale/game_session.hpp"

#include "json/reader.hpp"
#include "regions/region_list.hpp"
#include "regions/remote_config.hpp"
#include "text/utf8.hpp"

#include <fmt/format.h>

#include <array>

namespace orvalis::app {
namespace {

// A field's position here is the number that the switch in parse_game_session receives, so the two
// must be reordered together. The fields marked false may be absent and then stay empty strings.
constexpr std::array kSessionFields{json::Field{"identityToken"}, json::Field{"sessionToken"},
                                    json::Field{"uuid", false}, json::Field{"name", false}};
constexpr json::RecordSpec kSessionSpec{"GameSession", kSessionFields};

json::Status read_string_into(json::Reader& r, std::string& out) {
    auto s = r.string();
    if (!s) return std::unexpected(std::move(s.error()));
    out = std::move(*s);
    return {};
}

// Keeps the status and the body of a successful reply; any other status
// ends the transfer before a body byte is read.
class ReplySink : public core::ResponseSink {
public:
    bool head(int status) override {
        // Stored before the verdict, so that a refused reply still leaves its status behind for
        // request_game_session to tell a 401 from a service that never answered.
        status_ = status;
        return status >= 200 && status <= 299;
    }
    bool data(std::string_view chunk) override {
        body_ += chunk;
        return true;
    }
    int status() const { return status_; }
    const std::string& body() const { return body_; }

private:
    // Zero means that no reply head was handed over; request_game_session relies on it.
    int status_ = 0;
    std::string body_;
};

}  // namespace

json::Result<GameSession> parse_game_session(std::string_view text) {
    json::Reader r(text);
    GameSession out;
    auto st = r.record(kSessionSpec, [&](std::size_t field) -> json::Status {
        switch (field) {
            case 0: return read_string_into(r, out.identity_token);
            case 1: return read_string_into(r, out.session_token);
            case 2: return read_string_into(r, out.uuid);
            default: return read_string_into(r, out.name);
        }
    });
    // The end of the text is checked only after a good record, so the first error is the one
    // reported.
    if (st) st = r.end();
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
}

core::HttpLimits game_session_limits() {
    core::HttpLimits limits;
    limits.connect = core::Millis(10'000);
    limits.response = core::Millis(30'000);
    limits.body = core::Millis(30'000);
    return limits;
}

std::string game_session_base(const AppState& state) {
    std::string base;
    // A failed fetch and a missing, blank or disallowed address all leave the base empty, which
    // selects the state's own base URL below.
    if (auto config = fetch_launcher_config(config_url(state))) {
        const auto& url = config->hytale_session_url;
        if (url && !core::trim_unicode_space(*url).empty() && is_allowed_remote_url(*url)) base = *url;
    }
    if (base.empty()) base = state.base_url();
    // The path is appended with its own slash, so a base ending in "/api//" is cut to "/api"
    // first.
    base.resize(trim_trailing_slashes(base).size());
    return base;
}

std::expected<GameSession, core::CoreError> request_game_session(const AppState& state, const Session& session,
                                                                 const core::HttpLimits& limits, bool* refused) {
    const std::string base = game_session_base(state);
    auto client = core::HttpClient::create(limits);
    if (!client) return std::unexpected(std::move(client.error()));
    core::HttpRequest request;
    request.method = "POST";
    request.url = base + "/game-session";
    request.headers.push_back({"Authorization", bearer_value(state, session.access_token)});
    // An empty body: "Content-Length: 0" and no content type.
    request.body = std::string();
    ReplySink sink;
    auto sent = client->stream(request, sink);
    // A body past the bound reads as an unreadable reply whether its length
    // was stated (the transfer ends at the head) or not.
    if (!sent && core::http_stage(sent.error()) == core::NetError::Stage::Body && sink.status() == 0)
        return core::failure(fmt::format(fmt::runtime(kSessionReplyUnreadable), core::http_cause(sent.error())));
    if (!sent && sink.status() == 0)
        return core::failure(fmt::format(fmt::runtime(kSessionServiceUnreachable), core::http_cause(sent.error())));
    // Written only once a status has arrived: the earlier returns leave the caller's value alone,
    // so it must start as false.
    if (refused != nullptr) *refused = sink.status() == 401;
    // The status is tested before the transfer's own error because the sink stops a non-2xx reply
    // early; in the other order a refusal could be reported as an unreadable reply.
    if (sink.status() < 200 || sink.status() > 299)
        return core::failure(fmt::format(fmt::runtime(kSessionServiceRefused), sink.status()));
    if (!sent) return core::failure(fmt::format(fmt::runtime(kSessionReplyUnreadable), core::http_cause(sent.error())));
    auto parsed = parse_game_session(sink.body());
    if (!parsed) return core::failure(fmt::format(fmt::runtime(kSessionReplyUnreadable), parsed.error().text()));
    state.tokens_seen->remember(parsed->identity_token);
    state.tokens_seen->remember(parsed->session_token);
    return std::move(*parsed);
}

}  // namespace orvalis::app
