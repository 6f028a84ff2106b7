#include "auth/skins.hpp"

#include "auth/accounts.hpp"
#include "auth/client.hpp"
#include "auth/login.hpp"
#include "auth/session.hpp"
#include "crypto/base64.hpp"
#include "fsutil/fsutil.hpp"
#include "session/accounts.hpp"
#include "session/store.hpp"
#include "state/keyed_locks.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <system_error>

namespace orvalis::app {
namespace {

// One lock per texture file pair, whichever folder it is in.
KeyedLocks& texture_locks() {
    static KeyedLocks locks;
    return locks;
}

std::string data_url(std::string_view bytes) { return std::string(kDataUrlPrefix) + core::base64_encode(bytes); }

// A header value the HTTP layer would send unchanged: tab and visible ASCII
// (and bytes above it) only. The layer itself refuses only CR, LF and NUL.
bool sendable_tag(std::string_view tag) {
    return std::none_of(tag.begin(), tag.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && c != '\t') || b == 0x7F;
    });
}

// A reply tag worth keeping: tab and 0x20-0x7E only.
bool usable_tag(std::string_view tag) {
    return std::all_of(tag.begin(), tag.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return c == '\t' || (b >= 0x20 && b <= 0x7E);
    });
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The image first, then its tag: a tag never stays beside another image.
void store_texture(const fs::path& folder, const fs::path& png, const fs::path& etag, std::string_view body,
                   const std::optional<std::string>& tag) {
    if (!core::create_dirs(folder) || !core::write_atomic(png, body)) {
        remove_quietly(etag);
        return;
    }
    if (!tag || !core::write_atomic(etag, *tag)) remove_quietly(etag);
}

std::optional<std::string> fetch_texture(std::string_view url, const fs::path& folder, std::string_view name) {
    const fs::path png = folder / (std::string(name) + ".png");
    const fs::path etag = folder / (std::string(name) + ".etag");
    const auto hold = texture_locks().lock(png.native());

    std::optional<std::string> cached;
    if (auto bytes = core::read_file(png)) cached = std::move(*bytes);
    auto client = http_client();
    if (!client) return std::nullopt;

    core::HttpRequest request;
    request.url = std::string(url);
    if (cached) {
        if (auto text = core::read_file(etag); text && core::is_valid_utf8(*text)) {
            const std::string_view tag = core::trim_unicode_space(*text);
            if (!sendable_tag(tag)) return data_url(*cached);  // a send failure
            request.headers.push_back({"If-None-Match", std::string(tag)});
        }
    }
    auto reply = client->send(request);
    if (!reply) {
        if (reply.error().kind == core::HttpError::Kind::Body) return std::nullopt;
        return cached ? std::optional(data_url(*cached)) : std::nullopt;
    }
    if (reply->status < 200 || reply->status > 299) return cached ? std::optional(data_url(*cached)) : std::nullopt;

    std::optional<std::string> tag;
    if (auto value = reply->header("ETag"); value && usable_tag(*value)) tag = std::string(*value);
    store_texture(folder, png, etag, reply->body, tag);
    return data_url(reply->body);
}

json::Value texture_or_null(const std::optional<std::string>& url, const fs::path& folder, const std::string& name) {
    if (!url) return json::Value();
    auto got = cached_png(*url, folder, name);
    return got ? json::Value(std::move(*got)) : json::Value();
}

}  // namespace

fs::path skin_cache_dir(const AppState& state) { return state.data_dir / "cache" / "skins"; }

std::string texture_stem(std::string_view uuid) {
    std::string out;
    for (char c : uuid)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
    return out;
}

std::optional<std::string> cached_png(std::string_view url, const fs::path& folder, std::string_view texture_name) {
    return fetch_texture(url, folder, texture_name);
}

std::expected<json::Value, std::string> get_skin_textures(AppState& state) {
    auto session = valid_session(state);
    if (!session) return std::unexpected(std::string(kSignInNeeded));
    if (!session->user.skin_url) {
        if (auto refreshed = refresh_user(state, *session)) session = std::move(refreshed);
    }
    const SessionUser& user = session->user;
    const fs::path folder = skin_cache_dir(state);
    const std::string stem = texture_stem(user.uuid);
    json::Object o;
    o.set("skin", texture_or_null(user.skin_url, folder, stem + "-skin"));
    o.set("cape", texture_or_null(user.cape_url, folder, stem + "-cape"));
    o.set("model", user.skin_model ? json::Value(*user.skin_model) : json::Value());
    return o;
}

std::expected<json::Value, std::string> get_account_skin(AppState& state, std::string_view user_id) {
    const Accounts accounts = load_accounts(session_store_path(state.data_dir), *state.credentials);
    const StoredSession* entry = find_account(accounts, user_id);
    if (entry == nullptr) return std::unexpected(std::string(kNoSuchAccount));
    const SessionUser& user = entry->session.user;
    return texture_or_null(user.skin_url, skin_cache_dir(state), texture_stem(user.uuid) + "-skin");
}

}  // namespace orvalis::app
