#pragma once

// Password sign-in and its second factor. The native side keeps nothing
// between the calls: the server's mfaToken travels through the frontend.

#include "auth/login.hpp"
#include "state/app_state.hpp"

#include <string_view>

namespace orvalis::app {

// 401 answers {"status":"invalid"}; "confirmed" goes to finish_login; any
// other status answers attemptsLeft, channels, mfaToken (each when given)
// and status.
LoginResult auth_password_login(AppState& state, std::string_view username, std::string_view password);
// 404 answers {"status":"expired"}; a reply that is JSON answers
// {"expiresInSec": <its member, or null>, "status":"sent"}.
LoginResult auth_mfa_send(AppState& state, std::string_view mfa_token, std::string_view channel);
LoginResult auth_mfa_poll(AppState& state, std::string_view mfa_token);
LoginResult auth_mfa_code(AppState& state, std::string_view mfa_token, std::string_view code);

}  // namespace orvalis::app
