/*
 * Changes the stored accounts by loading the whole store, editing the Accounts value in memory and
 * writing it back. put_session, drop_account and the lookups work on memory alone, while the
 * functions that take a StoreFile wrap them in session_store_lock(), read_store and save_accounts.
 * The lock spans all three steps, so a change made by another holder cannot be lost between load
 * and save. must_keep_file() has to be asked right after the read, before anything is written or
 * deleted.
 */
#include "session/accounts.hpp"

#include "errors/os_error.hpp"
#include "fsutil/entries.hpp"
#include "fsutil/fsutil.hpp"
#include "session/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace orvalis::app {
namespace {

std::expected<void, core::CoreError> delete_store(const StoreFile& file) {
    // Removed below the data folder, no link followed on the way: a link at
    // `config` is refused, one at `session.bin` goes as the link itself.
    // Under a `config` that is a regular file there is no store to delete.
    auto place = file.place();
    if (!place) return core::failure(core::at_path(file.path(), place.error()).text());
    if (auto r = place->base.remove_file(place->rel); !r && r.error().code() != ENOTDIR)
        return core::failure(core::at_path(file.path(), r.error()).text());
    return {};
}

}  // namespace

std::string account_limit_text() { return fmt::format(fmt::runtime(kAccountLimitFormat), kMaxAccounts); }

// The pointer leads into accounts.sessions, so it is good only until an entry is added or removed
// there.
const StoredSession* find_account(const Accounts& accounts, std::string_view user_id) {
    auto it = std::find_if(accounts.sessions.begin(), accounts.sessions.end(),
                           [&](const StoredSession& e) { return e.session.user.user_id == user_id; });
    return it == accounts.sessions.end() ? nullptr : &*it;
}

StoredSession* find_account(Accounts& accounts, std::string_view user_id) {
    // Casting const away is sound here because `accounts` came in as a non-const reference; the
    // const overload does the search.
    return const_cast<StoredSession*>(find_account(std::as_const(accounts), user_id));
}

const StoredSession* active_account(const Accounts& accounts) {
    return accounts.active ? find_account(accounts, *accounts.active) : nullptr;
}

std::expected<void, core::CoreError> put_session(Accounts& accounts, const Session& session) {
    // The lookup comes before the limit check, so with five accounts stored a known user can still
    // sign in again, while a sixth user id is refused before the list or the active account is
    // touched.
    if (StoredSession* entry = find_account(accounts, session.user.user_id)) {
        entry->session = session;
        entry->expired = false;
    } else {
        // Expired entries count too: they stay listed until removed.
        if (accounts.sessions.size() >= kMaxAccounts) return core::failure(account_limit_text());
        accounts.sessions.push_back(StoredSession{session, false});
    }
    accounts.active = session.user.user_id;
    return {};
}

// `user_id` must not view the id of an entry in `accounts`: erasing moves entries while the ids
// are still being compared.
void drop_account(Accounts& accounts, std::string_view user_id) {
    std::erase_if(accounts.sessions, [&](const StoredSession& e) { return e.session.user.user_id == user_id; });
    // An empty `active` differs from every id, so without an active account this returns too and
    // none is chosen.
    if (accounts.active != user_id) return;
    // With A expired, B fresh and C active, dropping C makes B active although A stands first.
    // Were B expired as well, A would be taken by the branch below.
    auto fresh = std::find_if(accounts.sessions.begin(), accounts.sessions.end(),
                              [](const StoredSession& e) { return !e.expired; });
    if (fresh != accounts.sessions.end()) {
        accounts.active = fresh->session.user.user_id;
    } else if (!accounts.sessions.empty()) {
        accounts.active = accounts.sessions.front().session.user.user_id;
    } else {
        accounts.active.reset();
    }
}

std::expected<void, core::CoreError> save_session(const StoreFile& file, platform::CredentialStore& keys,
                                                  const Session& session) {
    std::scoped_lock lock(session_store_lock());
    StoreRead read = read_store(file, keys);
    if (read.must_keep_file()) return core::failure(read.keep_reason());
    // A refused put leaves before the save, so the file keeps its earlier content.
    if (auto put = put_session(read.accounts, session); !put) return put;
    return save_accounts(file, keys, read.accounts);
}

Removal remove_stored_account(const StoreFile& file, platform::CredentialStore& keys, std::string_view user_id) {
    std::scoped_lock lock(session_store_lock());
    StoreRead read = read_store(file, keys);
    if (read.must_keep_file()) return Removal{std::move(read.accounts), core::failure(read.keep_reason())};
    drop_account(read.accounts, user_id);
    // Written again even when nothing was removed; the key stays when the
    // file goes, and so does a leftover temporary file.
    auto stored = read.accounts.sessions.empty() ? delete_store(file) : save_accounts(file, keys, read.accounts);
    // The accounts are moved out only now, after `stored` has been computed from them.
    return Removal{std::move(read.accounts), std::move(stored)};
}

namespace {

// One locked load-modify-save of the first entry of `user_id`.
template <class Change>
std::expected<Session, core::CoreError> change_entry(const StoreFile& file, platform::CredentialStore& keys,
                                                     std::string_view user_id, Change change) {
    std::scoped_lock lock(session_store_lock());
    StoreRead read = read_store(file, keys);
    if (read.must_keep_file()) return core::failure(read.keep_reason());
    StoredSession* entry = find_account(read.accounts, user_id);
    if (entry == nullptr) return core::failure(std::string(kNoSuchStoredAccount));
    // Runs on the loaded copy while the lock is held, so `change` should only edit the entry and
    // not wait for anything slow.
    change(*entry);
    // Copied out because `entry` points into `read`, which ends with this function; the copy is
    // handed back only if the save succeeds.
    Session changed = entry->session;
    if (auto saved = save_accounts(file, keys, read.accounts); !saved) return std::unexpected(std::move(saved.error()));
    return changed;
}

}  // namespace

std::expected<Session, core::CoreError> store_tokens(const StoreFile& file, platform::CredentialStore& keys,
                                                     std::string_view user_id, const Tokens& tokens,
                                                     std::uint64_t obtained_at) {
    return change_entry(file, keys, user_id, [&](StoredSession& e) {
        e.session.access_token = tokens.access_token;
        e.session.refresh_token = tokens.refresh_token;
        e.session.expires_in_sec = tokens.expires_in_sec;
        // Set together with the lifetime: the new expires_in_sec beside the old time would
        // describe a period that belongs to neither token pair.
        e.session.obtained_at = obtained_at;
        e.expired = false;
    });
}

std::expected<void, core::CoreError> mark_expired(const StoreFile& file, platform::CredentialStore& keys,
                                                  std::string_view user_id) {
    auto marked = change_entry(file, keys, user_id, [](StoredSession& e) { e.expired = true; });
    if (!marked) return std::unexpected(std::move(marked.error()));
    return {};
}

std::expected<Session, core::CoreError> store_user(const StoreFile& file, platform::CredentialStore& keys,
                                                   const SessionUser& user) {
    // The new record's own id is the search key, so this call can change a name or a skin but
    // cannot move an entry to another user id.
    return change_entry(file, keys, user.user_id, [&](StoredSession& e) { e.session.user = user; });
}

Removal remove_active_account(const StoreFile& file, platform::CredentialStore& keys) {
    std::scoped_lock lock(session_store_lock());
    StoreRead read = read_store(file, keys);
    if (read.must_keep_file()) return Removal{std::move(read.accounts), core::failure(read.keep_reason())};
    if (!read.accounts.active) return Removal{std::move(read.accounts), {}};
    // The id views this function's own `read`, which outlives the call, while the callee edits a
    // second copy that it loads itself. An active id without an entry gets here too: nothing is
    // erased then, but drop_account still picks another active account.
    return remove_stored_account(file, keys, *read.accounts.active);
}

}  // namespace orvalis::app
