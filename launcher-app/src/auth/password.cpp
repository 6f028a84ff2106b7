/*
 * Signs in with a password and, when the server asks for it, a second factor. Each call is one
 * POST that carries all it needs, so no state links the steps on this side. Password, poll and
 * code replies share one path: read_and_finish parses the body and password_result either passes a
 * confirmed answer to finish_login, which stores the session, or describes the next step to the
 * frontend. auth_mfa_send stays outside that path because its reply cannot end in a session.
 */
#include "auth/password.hpp"

#include "auth/client.hpp"
#include "json/reader.hpp"

#include <utility>

namespace orvalis::app {
namespace {

constexpr int kUnauthorized = 401;
constexpr int kNotFound = 404;

LoginResult password_result(AppState& state, PasswordStatus answer) {
    // Tested before status is moved from. A confirmed answer carries only its status and tokens
    // onward; the second-factor members are dropped.
    if (answer.status == kConfirmed)
        return finish_login(state, AuthStatus{std::move(answer.status), std::move(answer.tokens)});
    json::Map o;
    o.set("status", std::move(answer.status));
    // These tests ask for presence, not value: attempts_left 0 still sends "attemptsLeft": 0.
    if (answer.mfa_token) o.set("mfaToken", std::move(*answer.mfa_token));
    if (answer.channels) o.set("channels", std::move(*answer.channels));
    if (answer.attempts_left) o.set("attemptsLeft", *answer.attempts_left);
    return o;
}

LoginResult read_and_finish(AppState& state, std::expected<SignInReply, core::CoreError> reply) {
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto answer = parse_password_status(reply->body);
    if (!answer) return core::failure(text_without_values(answer.error()));
    return password_result(state, std::move(*answer));
}

}  // namespace

LoginResult auth_password_login(AppState& state, std::string_view username, std::string_view password) {
    json::Map body;
    body.set("username", std::string(username));
    body.set("password", std::string(password));
    core::HttpRequest request = json_post(api_base(state) + "/auth/password", body);
    add_launcher_headers(request);
    auto reply = exchange("auth/password", request, {kUnauthorized});
    // The reply is tested before its status is read, since an error holds no status. A failed
    // request falls through to read_and_finish, which returns its error; a 401 body is not parsed.
    if (reply && reply->status == kUnauthorized) return status_only("invalid");
    return read_and_finish(state, std::move(reply));
}

LoginResult auth_mfa_send(AppState& state, std::string_view mfa_token, std::string_view channel) {
    json::Map body;
    body.set("mfaToken", std::string(mfa_token));
    body.set("channel", std::string(channel));
    auto reply = exchange("auth/mfa/send", json_post(api_base(state) + "/auth/mfa/send", body), {kNotFound});
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->status == kNotFound) return status_only("expired");
    auto answer = json::parse(reply->body);
    if (!answer) return core::failure(text_without_values(answer.error()));
    // Points into `answer`, which must therefore outlive it; the member is copied into the reply
    // as received, and a missing one becomes JSON null.
    const json::Value* expires = answer->get("expiresInSec");
    json::Map o;
    o.set("expiresInSec", expires ? *expires : json::Value());
    o.set("status", std::string("sent"));
    return o;
}

LoginResult auth_mfa_poll(AppState& state, std::string_view mfa_token) {
    json::Map body;
    body.set("mfaToken", std::string(mfa_token));
    // While the server has not confirmed, its status goes back to the frontend, which needs the
    // same mfaToken for the next poll.
    return read_and_finish(state, exchange("auth/mfa/poll", json_post(api_base(state) + "/auth/mfa/poll", body)));
}

LoginResult auth_mfa_code(AppState& state, std::string_view mfa_token, std::string_view code) {
    json::Map body;
    body.set("mfaToken", std::string(mfa_token));
    body.set("code", std::string(code));
    // A confirmed code stores the session within this call, so no further poll is needed.
    return read_and_finish(state, exchange("auth/mfa/code", json_post(api_base(state) + "/auth/mfa/code", body)));
}

}  // namespace orvalis::app
