#pragma once

// The current valid session: the active account's tokens, renewed when 60 s
// or less of their lifetime remain. Every part of the launcher that needs the
// signed-in account asks here.

#include "errors/errors.hpp"
#include "session/records.hpp"
#include "session/store.hpp"
#include "state/app_state.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvalis::app {

// Renewal is due once elapsed whole seconds + this reach the lifetime.
inline constexpr std::uint64_t kRenewalMarginSec = 60;

// Unix milliseconds on the state's wall clock; 0 before 1970.
std::uint64_t unix_millis_now(const AppState& state);

// True while `session` has more than the margin of its lifetime left at `now`.
bool is_fresh(const Session& session, std::uint64_t now_ms);

// The active account's session, renewed when due; none when there is no
// active account, its entry is marked expired, or a renewal failed (which
// marks the entry expired) or could not be stored. Never fails.
//
// One renewal per account at a time: a call that finds the entry's renewal in
// flight waits for it and answers its outcome.
std::optional<Session> valid_session(AppState& state);

// After the server refused `used` (HTTP 401 to a request made with its access
// token): the account's tokens renewed once, due or not, unless they were
// renewed since `used` was read (then the newer ones). A refused renewal marks
// the entry expired and gives none, as does an entry already marked. The
// caller repeats its request once with the session given, never more.
std::optional<Session> renew_refused(AppState& state, const Session& used);

// The same for the accounts of `file` as already read.
std::optional<Session> valid_session_in(AppState& state, const StoreFile& file, Accounts accounts);

// Why the account store could not be opened when the credential store does
// not give its key (a locked, stopped or hung keyring): the player may well
// be signed in, so this is never "no accounts" nor a missing sign-in.
inline constexpr std::string_view kStoreAway =
    "хранилище ключей (keyring) закрыто или не отвечает: не удалось получить ключ шифрования из keychain";

// Why a read of the store is not the player's accounts: kStoreAway when the
// key could not be had, the store's own text when it could not be read for
// another passing reason; none when it was read (or is absent).
std::optional<core::CoreError> store_away(const StoreRead& read);

// The active account's valid session (none when signed out), or why the
// store could not be opened (store_away).
std::expected<std::optional<Session>, core::CoreError> session_if_open(AppState& state);

// The session a launch runs with, or why there is none: the store_away text,
// else `signed_out`.
std::expected<Session, core::CoreError> session_to_play(AppState& state, std::string_view signed_out);

}  // namespace orvalis::app
