/*
 * Signs a player in against the account service and turns the outcome into JSON for the frontend.
 * A browser sign-in starts in auth_start, which opens state.sign_in_gate for the life of the
 * request; auth_poll and login_with_code then each obtain an AuthStatus and hand it to
 * finish_login. A new session is written only there, after fetch_me has supplied its user.
 * refresh_user uses fetch_me too, but for a session that already exists, and leaves the tokens
 * alone.
 */
#include "auth/login.hpp"

#include "auth/client.hpp"
#include "auth/session.hpp"
#include "links/links.hpp"
#include "session/accounts.hpp"
#include "session/store.hpp"
#include "text/percent.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

namespace orvalis::app {
namespace {

// The reply body of a status request read as AuthStatus.
std::expected<AuthStatus, core::CoreError> auth_status_of(std::expected<SignInReply, core::CoreError> reply) {
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto status = parse_auth_status(reply->body);
    if (!status) return core::failure(text_without_values(status.error()));
    return std::move(*status);
}

}  // namespace

json::Value status_only(std::string_view status) {
    json::Map o;
    o.set("status", std::string(status));
    return o;
}

json::Value user_json(const SessionUser& user) {
    json::Map o;
    o.set("userId", user.user_id);
    o.set("username", user.username);
    o.set("uuid", user.uuid);
    o.set("permissions", json::Array(user.permissions.begin(), user.permissions.end()));
    // An absent optional leaves its key out instead of writing null, so readers have to test for
    // the key.
    if (user.profile) o.set("profile", *user.profile);
    if (user.skin_url) o.set("skinUrl", *user.skin_url);
    if (user.cape_url) o.set("capeUrl", *user.cape_url);
    if (user.skin_model) o.set("skinModel", *user.skin_model);
    return o;
}

std::expected<SessionUser, core::CoreError> fetch_me(const AppState& state, std::string_view access_token,
                                                     bool* refused) {
    core::HttpRequest request;
    request.url = api_base(state) + "/me";
    request.headers.push_back({"Authorization", bearer_value(state, access_token)});
    // Listing 401 lets that status come back as a reply, which the check below needs to tell a
    // refused token from other failures.
    auto reply = exchange("/me", request, {401});
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->status == 401) {
        // Written only on a 401 and not cleared otherwise, so the caller has to start it at false.
        if (refused != nullptr) *refused = true;
        return core::failure(
            fmt::format("/me: {} → HTTP {}", core::url_for_display(request.url), core::status_text(401)));
    }
    auto me = parse_session_user(reply->body, "Me");
    if (!me) return std::unexpected(std::move(me.error()));
    return std::move(*me);
}

LoginResult finish_login(AppState& state, AuthStatus status, const AdmitUser& admit) {
    if (status.status != kConfirmed) return status_only(status.status);
    if (!status.tokens) return core::failure(std::string(kConfirmedWithoutTokens));
    // Registered before the steps that can fail, so tokens_seen holds the token even if the fetch
    // fails or admit refuses.
    state.tokens_seen->remember(status.tokens->refresh_token);
    auto me = fetch_me(state, status.tokens->access_token);
    if (!me) return std::unexpected(std::move(me.error()));
    // An empty std::function tests false, so a call without admit accepts every user.
    if (admit && !admit(*me)) return status_only(kDeclined);

    Session session;
    // The tokens are moved out only now because fetch_me still needed the access token; likewise
    // admit had to see the user before it moves.
    session.access_token = std::move(status.tokens->access_token);
    session.refresh_token = std::move(status.tokens->refresh_token);
    session.expires_in_sec = status.tokens->expires_in_sec;
    // is_fresh counts the lifetime from this time: with expires_in_sec 3600 and the 60 s margin,
    // the session is fresh at 3539 elapsed seconds and due for renewal at 3540.
    session.obtained_at = unix_millis_now(state);
    session.user = std::move(*me);
    if (auto saved = save_session(state_store(state), *state.credentials, session); !saved)
        return std::unexpected(std::move(saved.error()));
    // Reached only after the save succeeded; a failed save returns above without closing the gate.
    state.sign_in_gate.closed();

    json::Map o;
    o.set("status", std::string(kConfirmed));
    o.set("user", user_json(session.user));
    return o;
}

// Every failure comes back as none; only `refused` separates a 401 from a network, parsing or
// storing error.
std::optional<Session> refresh_user(AppState& state, const Session& session, bool* refused) {
    auto me = fetch_me(state, session.access_token, refused);
    if (!me) return std::nullopt;
    // Only that entry's user changes; an account removed meanwhile stays removed.
    auto stored = store_user(state_store(state), *state.credentials, *me);
    if (!stored) return std::nullopt;
    // The result keeps the tokens passed in and takes just the user from the server.
    Session updated = session;
    updated.user = std::move(*me);
    return updated;
}

std::string path_segment(std::string_view text) {
    // The predicate picks the bytes to encode: "a b#c" becomes "a%20b%23c", while an id that
    // already contains "%20" keeps it and is not encoded twice.
    return core::percent_encode(text, [](unsigned char b) {
        return b < 0x20 || b >= 0x7F || b == ' ' || b == '/' || b == '?' || b == '#' || b == '\\';
    });
}

// The gate opens only once the reply has parsed, and before the page is shown, so a link coming
// back quickly finds it open. The deadline uses the monotonic clock, which changes to the wall
// clock do not shift.
std::expected<json::Value, core::CoreError> auth_start(AppState& state) {
    core::HttpRequest request = empty_post(api_base(state) + "/auth/request");
    add_launcher_headers(request);
    auto reply = exchange("auth/request", request);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto started = parse_auth_request(reply->body);
    if (!started) return std::unexpected(std::move(started.error()));

    // Links with sign-in codes are taken from now until the request lapses.
    state.sign_in_gate.opened(state.monotonic_now() + std::chrono::seconds(started->expires_in_sec));
    // Only http(s) pages reach the browser; the reply is the same either way.
    (void)open_external(state, started->login_url);

    // login_url is moved into the reply below, so open_external has to run before this point.
    json::Map o;
    o.set("expiresInSec", started->expires_in_sec);
    o.set("loginUrl", std::move(started->login_url));
    o.set("pollIntervalSec", started->poll_interval_sec);
    o.set("requestId", std::move(started->request_id));
    o.set("userCode", std::move(started->user_code));
    return o;
}

LoginResult auth_poll(AppState& state, std::string_view request_id) {
    core::HttpRequest request;
    request.url = api_base(state) + "/auth/request/" + path_segment(request_id) + "/status";
    auto status = auth_status_of(exchange("auth/status", request));
    // A failed poll returns before the gate is touched, so a passing network error does not end a
    // sign-in that is still pending.
    if (!status) return std::unexpected(std::move(status.error()));
    // Confirmed or expired, the request has ended: no link is taken for it any more.
    if (status->status != kPending) state.sign_in_gate.closed();
    return finish_login(state, std::move(*status));
}

LoginResult login_with_code(AppState& state, std::string_view code, const AdmitUser& admit) {
    json::Map body;
    body.set("userCode", std::string(code));
    auto status = auth_status_of(exchange("auth/code", json_post(api_base(state) + "/auth/code", body)));
    if (!status) return std::unexpected(std::move(status.error()));
    // A status other than confirmed returns from finish_login without closing the gate, as does a
    // user that admit declines.
    return finish_login(state, std::move(*status), admit);
}

}  // namespace orvalis::app
