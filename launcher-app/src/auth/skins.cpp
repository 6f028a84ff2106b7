/*
 * Supplies skin and cape images to the frontend, from the signed-in session or from any stored
 * account. Both getters build a file name from the uuid and go through cached_png, which puts an
 * ImageCache over cache/skins. get_skin_textures may first fetch the user again, and renew the
 * tokens once, when the stored user has no skin.
 */
#include "auth/skins.hpp"

#include "auth/accounts.hpp"
#include "auth/client.hpp"
#include "auth/login.hpp"
#include "auth/session.hpp"
#include "imagecache/image_cache.hpp"
#include "session/accounts.hpp"
#include "session/store.hpp"
#include "text/ascii.hpp"

#include <utility>

namespace orvalis::app {
namespace {

// One lock per texture file pair, whichever folder it is in.
KeyedLocks& texture_locks() {
    // An ImageCache is built for each call, so the locks live in this static to be shared between
    // calls.
    static KeyedLocks locks;
    return locks;
}

constexpr ImageCacheRules kTextureRules{.tag_header = "If-None-Match", .cached_without_client = false};

// A missing url and a failed download both give null, so the frontend cannot tell them apart.
json::Value texture_or_null(const AppState& state, const std::optional<std::string>& url, const std::string& name) {
    if (!url) return json::Value();
    auto got = cached_png(state, *url, name);
    return got ? json::Value(std::move(*got)) : json::Value();
}

}  // namespace

// The stem becomes part of a file name, so dots and path separators must not survive: "12ab-34cd"
// gives "12ab34cd".
std::string texture_stem(std::string_view uuid) {
    std::string out;
    for (char c : uuid)
        if (core::ascii_alnum(c)) out.push_back(c);
    return out;
}

std::optional<std::string> cached_png(const AppState& state, std::string_view url, std::string_view texture_name) {
    static const core::RelPath kSkins = core::fixed_path("cache/skins");
    auto data = state.data();
    // Without a data folder the cache is given nullptr in its place.
    const ImageCache cache(data ? *data : nullptr, kSkins, texture_locks(), kTextureRules);
    auto got = cache.get(url, texture_name, http_client());
    // A body that broke off answers none, whatever is cached.
    if (!got) return std::nullopt;
    return std::move(*got);
}

std::expected<json::Value, core::CoreError> get_skin_textures(AppState& state) {
    auto session = valid_session(state);
    if (!session) return core::failure(std::string(kSignInNeeded));
    // Only a missing skin triggers the extra fetch; a missing cape alone does not. If the fetch
    // fails for a reason other than a 401, the stored user is used as it is.
    if (!session->user.skin_url) {
        bool refused = false;
        if (auto refreshed = refresh_user(state, *session, &refused)) session = std::move(refreshed);
        else if (refused) {
            // The server refused the token: one renewal and one more fetch; a
            // refused renewal has marked the account expired.
            auto renewed = renew_refused(state, *session);
            if (!renewed) return core::failure(std::string(kSignInNeeded));
            session = std::move(renewed);
            // No `refused` is passed, so a second 401 cannot start another renewal; the renewed
            // session then keeps its stored user.
            if (auto again = refresh_user(state, *session)) session = std::move(again);
        }
    }
    // Bound only after the last assignment to `session`, so it refers to the user finally chosen.
    const SessionUser& user = session->user;
    const std::string stem = texture_stem(user.uuid);
    json::Map o;
    o.set("skin", texture_or_null(state, user.skin_url, stem + "-skin"));
    o.set("cape", texture_or_null(state, user.cape_url, stem + "-cape"));
    o.set("model", user.skin_model ? json::Value(*user.skin_model) : json::Value());
    return o;
}

std::expected<json::Value, core::CoreError> get_account_skin(AppState& state, std::string_view user_id) {
    const Accounts accounts = load_accounts(state_store(state), *state.credentials);
    // `entry` points into `accounts`, which has to stay alive until the return. The expired mark
    // is not consulted, so an account that needs a new sign-in still shows its skin.
    const StoredSession* entry = find_account(accounts, user_id);
    if (entry == nullptr) return core::failure(std::string(kNoSuchAccount));
    const SessionUser& user = entry->session.user;
    return texture_or_null(state, user.skin_url, texture_stem(user.uuid) + "-skin");
}

}  // namespace orvalis::app
