#pragma once

// The bodies of the account and current-user commands. Nothing is sent to the
// server to revoke tokens: removing an account only changes the local store.

#include "errors/errors.hpp"
#include "json/value.hpp"
#include "state/app_state.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kNoSuchAccount = "нет такого аккаунта";

using AccountReply = std::expected<json::Value, core::CoreError>;

// Every stored entry as {active, expired, profile, userId, username, uuid}.
// A store that could not be opened is no empty list: its key could not be
// had (kStoreAway) or it could not be read (the store's own text).
AccountReply list_accounts(AppState& state);
// {"status":"ok","user"} or {"status":"expired"}; kNoSuchAccount for an id
// that is not stored or a store that could not be written.
AccountReply switch_account(AppState& state, std::string_view user_id);
// The user JSON of the current account afterwards, or null; the store's
// error when it could not be written or deleted, or was kept unread.
AccountReply remove_account(AppState& state, std::string_view user_id);
AccountReply auth_logout(AppState& state);

// The user JSON of the valid session, or null; the same failures as
// list_accounts when the store could not be opened.
AccountReply get_me(AppState& state);
// The user fetched again (or, when that fails, the valid session's), or null.
json::Value refresh_me(AppState& state);

}  // namespace orvalis::app
