/*
 * Answers the account commands by combining the credential store with the session functions and
 * turning the results into JSON. Listing reads the store alone, while switching and removing
 * change it first and then ask valid_session who is current, so the reply reflects the stored
 * state after the change. Fetching the current user reports a store failure as an error;
 * refreshing turns it into null or an older user record instead.
 */
#include "auth/accounts.hpp"

#include "auth/login.hpp"
#include "auth/session.hpp"
#include "session/accounts.hpp"
#include "session/store.hpp"

#include <mutex>
#include <utility>

namespace orvalis::app {
namespace {

json::Value current_user(AppState& state) {
    auto session = valid_session(state);
    return session ? user_json(session->user) : json::Value();
}

// Shared ending of both removals: a failed store write returns its error before any session is
// looked up.
AccountReply after_removal(AppState& state, const Removal& removal) {
    if (!removal.stored) return std::unexpected(removal.stored.error());
    return current_user(state);
}

}  // namespace

AccountReply list_accounts(AppState& state) {
    StoreRead read = read_store(state_store(state), *state.credentials);
    if (auto away = store_away(read)) return std::unexpected(std::move(*away));
    const Accounts& accounts = read.accounts;
    json::Array rows;
    rows.reserve(accounts.sessions.size());
    for (const StoredSession& e : accounts.sessions) {
        const SessionUser& u = e.session.user;
        json::Map row;
        // With no active account, each row gets false rather than an error.
        row.set("active", accounts.active.has_value() && *accounts.active == u.user_id);
        row.set("expired", e.expired);
        row.set("profile", u.profile ? *u.profile : json::Value());
        row.set("userId", u.user_id);
        row.set("username", u.username);
        row.set("uuid", u.uuid);
        rows.emplace_back(std::move(row));
    }
    return rows;
}

AccountReply switch_account(AppState& state, std::string_view user_id) {
    const StoreFile file = state_store(state);
    {
        // Load, check and save happen under one lock, so another holder of it cannot write between
        // them and have its change overwritten. The block ends before valid_session, which
        // therefore runs without this lock held by the caller.
        std::scoped_lock lock(session_store_lock());
        Accounts accounts = load_accounts(file, *state.credentials);
        if (find_account(accounts, user_id) == nullptr) return core::failure(std::string(kNoSuchAccount));
        accounts.active = std::string(user_id);
        if (!save_accounts(file, *state.credentials, accounts)) return core::failure(std::string(kNoSuchAccount));
    }
    auto session = valid_session(state);
    json::Map o;
    // The new active account is already saved here, so "expired" still leaves the switch in place.
    if (!session) {
        o.set("status", std::string("expired"));
        return o;
    }
    o.set("status", std::string("ok"));
    o.set("user", user_json(session->user));
    return o;
}

AccountReply remove_account(AppState& state, std::string_view user_id) {
    return after_removal(state, remove_stored_account(state_store(state), *state.credentials, user_id));
}

AccountReply auth_logout(AppState& state) {
    return after_removal(state, remove_active_account(state_store(state), *state.credentials));
}

AccountReply get_me(AppState& state) {
    auto session = session_if_open(state);
    if (!session) return std::unexpected(std::move(session.error()));
    // Two layers: the outer one failed above when the store could not be opened, the inner one is
    // empty when there is no session, which gives null.
    return *session ? user_json((*session)->user) : json::Value();
}

json::Value refresh_me(AppState& state) {
    auto session = valid_session(state);
    if (!session) return json::Value();
    bool refused = false;
    if (auto updated = refresh_user(state, *session, &refused)) return user_json(updated->user);
    // A fetch that failed for another reason than a refusal keeps the session and answers with the
    // user it already holds.
    if (!refused) return user_json(session->user);
    // The server has refused the token: one renewal and one more fetch; a
    // refused renewal has marked the account expired, and there is no user.
    auto renewed = renew_refused(state, *session);
    if (!renewed) return json::Value();
    // No refusal flag is passed this time, so any failure falls back to the renewed session's user
    // and the renewal cannot loop.
    if (auto updated = refresh_user(state, *renewed)) return user_json(updated->user);
    return user_json(renewed->user);
}

}  // namespace orvalis::app
