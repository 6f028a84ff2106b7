#pragma once

// The replies of the account service's sign-in routes. Each is read whole:
// keys in any order, undeclared keys skipped, a declared key given twice
// refused, only whitespace after the object.

#include "json/error.hpp"
#include "json/value.hpp"
#include "session/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

// A new browser sign-in request.
struct AuthRequest {
    std::string request_id;
    std::string user_code;
    std::string login_url;
    std::uint32_t expires_in_sec = 0;
    std::uint32_t poll_interval_sec = 0;
};

// The status of a sign-in step; tokens absent or null mean none.
struct AuthStatus {
    std::string status;
    std::optional<Tokens> tokens;
};

// The password and second-factor replies; absent and null members are none.
struct PasswordStatus {
    std::string status;
    std::optional<Tokens> tokens;
    std::optional<std::string> mfa_token;
    std::optional<json::Value> channels;  // passed on as received
    std::optional<std::uint32_t> attempts_left;
};

json::Result<AuthRequest> parse_auth_request(std::string_view text);
json::Result<AuthStatus> parse_auth_status(std::string_view text);
json::Result<PasswordStatus> parse_password_status(std::string_view text);

}  // namespace orvalis::app
