#pragma once

// The community's game-session service: a pair of tokens for a native game,
// asked for with the account's access token.

#include "errors/errors.hpp"
#include "json/error.hpp"
#include "net/http.hpp"
#include "session/records.hpp"
#include "state/app_state.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kSessionServiceUnreachable = "сервис сессий недоступен: {}";
// The bare status number.
inline constexpr std::string_view kSessionServiceRefused =
    "сервис сессий отказал: HTTP {} (проверьте TARVEX_HYTALE_KEY_FILE на бэкенде)";
inline constexpr std::string_view kSessionReplyUnreadable = "ответ сервиса сессий не разобран: {}";

struct GameSession {
    std::string identity_token;
    std::string session_token;
    std::string uuid;  // absent: empty
    std::string name;  // absent: empty
    friend bool operator==(const GameSession&, const GameSession&) = default;
};

// An object with identityToken and sessionToken (strings) and optionally uuid
// and name (strings); other members are skipped, a repeated one refused. The
// array form holds two to four strings in that order.
json::Result<GameSession> parse_game_session(std::string_view text);

// Connect 10 s, 30 s for the reply head, 30 s more for the body.
core::HttpLimits game_session_limits();

// The service's base: the configuration's hytaleSessionUrl when it has a
// character that is not white space and is https or a loopback http address
// (anything else would hand the account's token to an unchecked host), else
// the state's base URL; every trailing '/' removed.
std::string game_session_base(const AppState& state);

// POST {base}/game-session with "Authorization: Bearer <access token>" as
// the only header of our own and no body. Errors: the client's own text when
// no client can be built, kSessionServiceUnreachable, kSessionServiceRefused,
// kSessionReplyUnreadable. No error text carries a token. `refused`, when
// given, tells whether the service answered HTTP 401.
std::expected<GameSession, core::CoreError> request_game_session(const AppState& state, const Session& session,
                                                                 const core::HttpLimits& limits = game_session_limits(),
                                                                 bool* refused = nullptr);

}  // namespace orvalis::app
