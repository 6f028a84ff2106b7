#pragma once

// The common end of every sign-in (the current-user fetch and the storing of
// the new session), the user JSON the frontend gets, and the browser sign-in:
// the request, its status poll and the code redemption.

#include "auth/records.hpp"
#include "errors/errors.hpp"
#include "json/value.hpp"
#include "session/records.hpp"
#include "state/app_state.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kConfirmed = "confirmed";
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kConfirmedWithoutTokens = "confirmed без токенов";

using LoginResult = std::expected<json::Value, core::CoreError>;

// {"status": status}: the reply of a sign-in step that has not ended in a session.
json::Value status_only(std::string_view status);

// userId, username, uuid and permissions always; profile, skinUrl, capeUrl
// and skinModel when present; keys in byte order.
json::Value user_json(const SessionUser& user);

// The current user for an access token, or the failure text ("/me: …" for a
// request that failed or was refused, the reader's text for a bad body).
// `refused`, when given, tells whether the server answered HTTP 401.
std::expected<SessionUser, core::CoreError> fetch_me(const AppState& state, std::string_view access_token,
                                                     bool* refused = nullptr);

// Whether a confirmed sign-in of this user may be stored (and made active);
// asked after the user is known and before anything is written.
using AdmitUser = std::function<bool(const SessionUser&)>;
inline constexpr std::string_view kDeclined = "declined";

// A status other than "confirmed" answers {"status"}; a confirmed one fetches
// the user, stores the session (making it active) and answers
// {"status":"confirmed","user"}. A user that `admit` refuses is not stored:
// {"status":"declined"}. A stored sign-in ends the open browser sign-in
// (state.sign_in_gate): whatever way the player signed in, a later link
// signs nobody in.
LoginResult finish_login(AppState& state, AuthStatus status, const AdmitUser& admit = {});

// Fetches the user of `session` again and stores it in that account's entry;
// none when the fetch or the storing fails (`refused` as for fetch_me).
std::optional<Session> refresh_user(AppState& state, const Session& session, bool* refused = nullptr);

// The request id as one path segment: "/", "?", "#", space, "\", control
// characters and non-ASCII bytes percent-encoded, every other byte (and "%")
// as the server gave it.
std::string path_segment(std::string_view text);

// auth_start: opens a sign-in request and its page in the browser. Until
// the request is confirmed or expires, links with sign-in codes are redeemed
// (state.sign_in_gate).
std::expected<json::Value, core::CoreError> auth_start(AppState& state);
// auth_poll: the status of the request, handed to finish_login.
LoginResult auth_poll(AppState& state, std::string_view request_id);
// auth_submit_code and the deep-link sign-in: redeems a one-time code.
LoginResult login_with_code(AppState& state, std::string_view code, const AdmitUser& admit = {});

}  // namespace orvalis::app
