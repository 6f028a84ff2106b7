#pragma once

// The current valid session: the active account's tokens, renewed when 60 s
// or less of their lifetime remain. Every part of the launcher that needs the
// signed-in account asks here.

#include "errors/errors.hpp"
#include "session/records.hpp"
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

// The same for the accounts of `file` as already read.
std::optional<Session> valid_session_in(AppState& state, const std::filesystem::path& file, Accounts accounts);

// A launch's refusal when the credential store does not answer (locked,
// stopped or hung keyring): the player may well be signed in.
inline constexpr std::string_view kStoreAwayToPlay =
    "хранилище ключей (keyring) не отвечает: не удалось получить ключ шифрования из keychain";

// The session a launch runs with, or why there is none: kStoreAwayToPlay when
// the store's key could not be had, the store's own text when it could not be
// read for another passing reason, else `signed_out`.
std::expected<Session, core::CoreError> session_to_play(AppState& state, std::string_view signed_out);

}  // namespace orvalis::app
