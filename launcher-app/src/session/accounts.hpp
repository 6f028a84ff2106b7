#pragma once

// The operations that change the set of accounts on the device: add or
// replace the account of a new session (at most five accounts), and remove
// one, choosing the next active account.

#include "errors/errors.hpp"
#include "platform/credential_store.hpp"
#include "session/records.hpp"
#include "session/store.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::size_t kMaxAccounts = 5;
// The placeholder is the limit, not the number of accounts found.
inline constexpr std::string_view kAccountLimitFormat =
    "на устройстве уже {} аккаунтов — удалите один, чтобы добавить новый";
std::string account_limit_text();

// The first entry of that user in stored order (user ids compare byte for byte).
const StoredSession* find_account(const Accounts& accounts, std::string_view user_id);
StoredSession* find_account(Accounts& accounts, std::string_view user_id);
// The first entry of the active user; none when there is no active account
// or no entry has its id.
const StoredSession* active_account(const Accounts& accounts);

// In memory: replaces the first entry of the session's user in place
// (clearing its expired flag) or appends a new one, then makes it active.
// A new account beyond the limit is refused and nothing changes.
std::expected<void, core::CoreError> put_session(Accounts& accounts, const Session& session);
// In memory: removes every entry of the user; when that user was active, the
// first remaining fresh entry becomes active, else the first remaining one,
// else none.
void drop_account(Accounts& accounts, std::string_view user_id);

// put_session as one locked load-modify-save of the store. Fails with the
// limit text or the text of save_accounts. A store that is there but could
// not be read for a passing reason (the credential store, the file system or
// the cipher failed) is never overwritten: the save fails with the key text,
// the OS text or the cipher text instead.
std::expected<void, core::CoreError> save_session(const StoreFile& file, platform::CredentialStore& keys,
                                                  const Session& session);

struct Removal {
    Accounts accounts;                            // the store after the removal
    std::expected<void, core::CoreError> stored;  // how writing or deleting the file went
};

// drop_account as one locked load-modify-save (or delete, when no entry
// remains) of the store. The accounts come back whether or not the file could
// be written; `stored` carries the save's error, the OS text of a failed
// deletion (a file already gone is fine), or, when the store could not be
// read for a passing reason (see save_session), the key text, the OS text or
// the cipher text, in which case the file is left untouched.
Removal remove_stored_account(const StoreFile& file, platform::CredentialStore& keys, std::string_view user_id);

// Signing out: removes the active account as remove_stored_account does, in
// the same locked sequence as reading which one is active. Without an active
// account nothing is changed.
Removal remove_active_account(const StoreFile& file, platform::CredentialStore& keys);

// A token renewal: the first entry of the user gets the new tokens, the new
// lifetime and `obtained_at`, and loses its expired mark, as one locked
// load-modify-save. Its user, the other entries and the active account stay
// as they are, and a user no longer stored is not added again. Answers the
// entry's session as stored, or why nothing was stored (for a user no longer
// stored: kNoSuchStoredAccount).
inline constexpr std::string_view kNoSuchStoredAccount = "the account is no longer stored";
std::expected<Session, core::CoreError> store_tokens(const StoreFile& file, platform::CredentialStore& keys,
                                                     std::string_view user_id, const Tokens& tokens,
                                                     std::uint64_t obtained_at);

// A failed renewal: the first entry of the user is marked expired and the
// store written; nothing is written when no entry has that user or the store
// could not be read. Errors are the caller's to drop.
std::expected<void, core::CoreError> mark_expired(const StoreFile& file, platform::CredentialStore& keys,
                                                  std::string_view user_id);

// A fresh current-user record: the first entry of the user gets the new user
// and nothing else changes (tokens, times, expired mark, active account). A
// user no longer stored is not added again.
std::expected<Session, core::CoreError> store_user(const StoreFile& file, platform::CredentialStore& keys,
                                                   const SessionUser& user);

}  // namespace orvalis::app
