#include "auth/session.hpp"

#include "auth/client.hpp"
#include "session/accounts.hpp"
#include "session/store.hpp"
#include "state/keyed_locks.hpp"

#include <string>
#include <utility>

namespace orvalis::app {
namespace {

// Renewals by store file and user id: one at a time per account.
KeyedLocks& renewal_locks() {
    static KeyedLocks locks;
    return locks;
}

std::string renewal_key(const StoreFile& file, const std::string& user_id) {
    std::string key = file.path().native();
    key.push_back('\0');
    key += user_id;
    return key;
}

// One POST of the refresh token; none on any failure.
std::optional<Tokens> request_tokens(const AppState& state, const Session& session) {
    json::Map body;
    body.set("refreshToken", session.refresh_token);
    auto reply = exchange("auth/refresh", json_post(api_base(state) + "/auth/refresh", body));
    if (!reply) return std::nullopt;
    auto tokens = parse_tokens(reply->body);
    if (!tokens) return std::nullopt;
    return std::move(*tokens);
}

// Renews the tokens of the first entry of the user, unless the entry was
// renewed or marked meanwhile (the store is read again first): a renewal
// that ended while this call waited is answered as it left the store, even
// when its new tokens are already due again. Tokens the server has refused
// are renewed even while their lifetime is not yet due.
std::optional<Session> renew(AppState& state, const StoreFile& file, const Session& seen, bool refused) {
    const std::string& user_id = seen.user.user_id;
    Accounts accounts = load_accounts(file, *state.credentials);
    const StoredSession* entry = find_account(accounts, user_id);
    if (entry == nullptr || entry->expired) return std::nullopt;
    const Session& now = entry->session;
    const bool renewed = now.access_token != seen.access_token || now.refresh_token != seen.refresh_token ||
                         now.obtained_at != seen.obtained_at;
    if (renewed || (!refused && is_fresh(now, unix_millis_now(state)))) return now;

    state.tokens_seen->remember(entry->session.refresh_token);
    auto tokens = request_tokens(state, entry->session);
    if (!tokens) {
        (void)mark_expired(file, *state.credentials, user_id);
        return std::nullopt;
    }
    state.tokens_seen->remember(tokens->access_token);
    state.tokens_seen->remember(tokens->refresh_token);
    auto stored = store_tokens(file, *state.credentials, user_id, *tokens, unix_millis_now(state));
    if (!stored) return std::nullopt;
    return std::move(*stored);
}

}  // namespace

std::uint64_t unix_millis_now(const AppState& state) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(state.wall_now().time_since_epoch());
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

bool is_fresh(const Session& session, std::uint64_t now_ms) {
    const std::uint64_t elapsed = (now_ms > session.obtained_at ? now_ms - session.obtained_at : 0) / 1000;
    return elapsed + kRenewalMarginSec < session.expires_in_sec;
}

std::optional<Session> valid_session(AppState& state) {
    const StoreFile file = state_store(state);
    return valid_session_in(state, file, load_accounts(file, *state.credentials));
}

std::optional<core::CoreError> store_away(const StoreRead& read) {
    // The store could not be opened: the player may well be signed in.
    if (read.state == StoreState::KeyUnusable) return core::failure(std::string(kStoreAway)).error();
    if (read.must_keep_file()) return core::failure(read.keep_reason()).error();
    return std::nullopt;
}

std::expected<std::optional<Session>, core::CoreError> session_if_open(AppState& state) {
    const StoreFile file = state_store(state);
    StoreRead read = read_store(file, *state.credentials);
    if (auto away = store_away(read)) return std::unexpected(std::move(*away));
    return valid_session_in(state, file, std::move(read.accounts));
}

std::expected<Session, core::CoreError> session_to_play(AppState& state, std::string_view signed_out) {
    auto session = session_if_open(state);
    if (!session) return std::unexpected(std::move(session.error()));
    if (!*session) return core::failure(std::string(signed_out));
    return std::move(**session);
}

std::optional<Session> valid_session_in(AppState& state, const StoreFile& file, Accounts accounts) {
    const StoredSession* entry = active_account(accounts);
    if (entry == nullptr || entry->expired) return std::nullopt;
    // Whoever asks for the session sends or hands on its tokens.
    state.tokens_seen->remember(entry->session.access_token);
    state.tokens_seen->remember(entry->session.refresh_token);
    if (is_fresh(entry->session, unix_millis_now(state))) return entry->session;

    const auto hold = renewal_locks().lock(renewal_key(file, entry->session.user.user_id));
    return renew(state, file, entry->session, false);
}

std::optional<Session> renew_refused(AppState& state, const Session& used) {
    const StoreFile file = state_store(state);
    const auto hold = renewal_locks().lock(renewal_key(file, used.user.user_id));
    return renew(state, file, used, true);
}

}  // namespace orvalis::app
