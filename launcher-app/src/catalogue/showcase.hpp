#pragma once

// The community's profiles showcase for the signed-in account: fetched with
// the session's access token and handed on as the JSON value it is.

#include "errors/errors.hpp"
#include "json/value.hpp"
#include "net/http.hpp"
#include "state/app_state.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kShowcaseNeedsSession = "нужен вход: витрина профилей доступна по сессии";
inline constexpr std::string_view kShowcaseFailed = "/profiles: {}";

// One client per call: 30 s for the response head, 30 s more for the body,
// no connect limit of its own (the showcase and the banners).
core::HttpLimits showcase_limits();
// A client with those limits; the error is the library's text as a Message.
std::expected<core::HttpClient, core::CoreError> showcase_client();

// GET "<api>/profiles" with "Authorization: Bearer <token>"; every failure
// reads "/profiles: <the client's text>". `refused`, when given, tells
// whether the server answered HTTP 401.
std::expected<json::Value, core::CoreError> fetch_profiles(std::string_view api, std::string_view access_token,
                                                           bool* refused = nullptr);

// The showcase for the current valid session; without one, kShowcaseNeedsSession and nothing sent.
// A token the server refuses (HTTP 401) leads to one renewal of the account
// and one more request; a refused renewal marks the account expired and
// answers kShowcaseNeedsSession.
std::expected<json::Value, core::CoreError> list_profiles_body(AppState& state);

}  // namespace orvalis::app
