// Sign-in, token refresh and the current user, for the accounts the scenario
// lists (README.md, "Sign-in"). What the server hands out (requests, codes,
// tokens, second factors) lives in memory and outlives rewrites of the
// scenario; the accounts themselves are looked up anew in the scenario at
// every request, so a test may change a user while the server runs.

#include "scenario.hpp"
#include "server.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>

namespace community {
namespace {

namespace json = orvalis::json;
using Clock = std::chrono::steady_clock;

// Used when the scenario gives no usable tokenLifetimeSec.
constexpr std::uint64_t kDefaultLifetimeSec = 3600;
constexpr std::uint32_t kRequestLifetimeSec = 600;
constexpr std::uint32_t kPollIntervalSec = 2;
constexpr std::uint32_t kMfaSendLifetimeSec = 300;
// Wrong codes allowed per mfaToken. The replies count down 2, 1, 0, and the call after that gets
// "expired".
constexpr int kCodeAttempts = 3;

// Moves one way: login_page takes it from Pending to Confirmed and fills in the username, then
// request_status hands out the tokens and sets Done. The username is empty while Pending.
struct PendingRequest {
    enum class Stage { Pending, Confirmed, Done } stage = Stage::Pending;
    std::string username;
};

// Made by password once the first factor is right, and erased when the sign-in is confirmed or
// denied, or on the first code sent after the attempts have run out.
struct SecondFactor {
    std::string username;
    bool sent = false;
    int attempts = kCodeAttempts;
};

struct AccessToken {
    std::string username;
    // On the steady clock, so a change of the system time neither ends nor extends a token.
    Clock::time_point until;
};

// Everything the server has handed out.
struct Issued {
    // Guards the members below. Handlers fetch the scenario document before locking and then hold
    // the lock across lookup, change and reply, so two calls cannot both spend the same code or
    // token.
    std::mutex mutex;
    std::uint64_t counter = 0;
    std::mt19937_64 random{std::random_device{}()};
    std::map<std::string, PendingRequest> requests;
    std::map<std::string, std::string> codes;  // one-time code -> username
    std::map<std::string, SecondFactor> factors;
    std::map<std::string, AccessToken> access;
    std::map<std::string, std::string> refresh;  // refresh token -> username

    // Caller holds mutex.
    std::string fresh(std::string_view prefix) { return fmt_id(prefix, ++counter, random()); }
    // The counter makes each value unique and the random part makes it hard to guess. Twelve hex
    // digits come from the low 48 bits of r, lowest digit first: prefix "at-", n 7 and r 0xabc
    // give "at-7-cba000000000".
    static std::string fmt_id(std::string_view prefix, std::uint64_t n, std::uint64_t r) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out(prefix);
        out += std::to_string(n);
        out.push_back('-');
        for (int i = 0; i < 12; ++i, r >>= 4) out.push_back(kHex[r & 0xF]);
        return out;
    }
};

Issued& issued() {
    // Built on first use and shared by every handler until the process ends.
    static Issued state;
    return state;
}

// The result points into doc, so the caller must keep doc alive while using it; handlers hold
// their own local document for that. With duplicate usernames the first entry wins, and a missing
// or non-array "accounts" finds nobody.
const json::Value* find_account(const json::Value& doc, std::string_view username) {
    const json::Value* accounts = doc.get("accounts");
    if (!accounts || !accounts->is_array()) return nullptr;
    for (const auto& a : accounts->as_array())
        if (a.string_at("username") == username) return &a;
    return nullptr;
}

std::optional<std::string> first_username(const json::Value& doc) {
    const json::Value* accounts = doc.get("accounts");
    if (!accounts || !accounts->is_array() || accounts->as_array().empty()) return std::nullopt;
    // Only the first entry is considered: if it has no username, the next one is not tried.
    if (auto name = accounts->as_array().front().string_at("username")) return std::string(*name);
    return std::nullopt;
}

std::uint64_t lifetime_of(const json::Value& doc) {
    // A value that does not convert to an unsigned number falls back to the default. Zero is
    // accepted and gives access tokens that have already expired when first used, which lets a
    // test force a refresh.
    if (const auto* v = doc.get("tokenLifetimeSec"); v && v->to_u64()) return *v->to_u64();
    return kDefaultLifetimeSec;
}

// A new token pair for the user, as the Tokens reply carries it. Caller holds the mutex.
json::Value issue_tokens(Issued& st, const std::string& username, std::uint64_t lifetime) {
    std::string access = st.fresh("at-");
    std::string refresh = st.fresh("rt-");
    // Adds to what the user already holds: earlier access tokens keep working until their own time
    // is up.
    st.access[access] = AccessToken{username, Clock::now() + std::chrono::seconds(lifetime)};
    st.refresh[refresh] = username;
    json::Map t;
    t.set("accessToken", std::move(access));
    t.set("refreshToken", std::move(refresh));
    t.set("expiresInSec", lifetime);
    return t;
}

// The reply shared by the ways of signing in that end in tokens; refresh sends the bare pair
// instead. Every call issues a new pair, so callers first mark or erase whatever entitled the
// client to it. Caller holds the mutex.
json::Value confirmed(Issued& st, const std::string& username, std::uint64_t lifetime) {
    json::Map o;
    o.set("status", "confirmed");
    o.set("tokens", issue_tokens(st, username, lifetime));
    return o;
}

json::Value status_of(std::string_view status) {
    json::Map o;
    o.set("status", std::string(status));
    return o;
}

void answer(httplib::Response& res, int status, const json::Value& v) {
    answer_json(res, status, json::write_compact(v));
}

json::Value body_of(const httplib::Request& req) {
    auto v = json::parse(req.body);
    // A body that does not parse becomes an empty value, so a handler treats it like one with its
    // members missing.
    return v ? std::move(*v) : json::Value();
}

// A missing member and an empty one look the same here. For token lookups that is enough, since
// fmt_id never makes an empty key and both end as "not found". The password and code checks need
// the difference and use string_at directly.
std::string text_member(const json::Value& v, std::string_view key) {
    auto s = v.string_at(key);
    return s ? std::string(*s) : std::string();
}

void start_request(const httplib::Request& req, httplib::Response& res, ServerContext&) {
    auto& st = issued();
    std::scoped_lock lock(st.mutex);
    std::string id = st.fresh("req-");
    std::string code = st.fresh("UC");
    st.requests[id] = PendingRequest{};
    json::Map o;
    o.set("requestId", id);
    // The first eight characters of a longer value: with counter 2 it reads "UC2-" and four hex
    // digits. It is for display and is not stored; the codes that redeem_code accepts come from
    // login_page.
    o.set("userCode", code.substr(0, 8));
    o.set("loginUrl", self_base(req) + "/login?request=" + id);
    o.set("expiresInSec", kRequestLifetimeSec);
    o.set("pollIntervalSec", kPollIntervalSec);
    answer(res, 200, o);
}

// The page behind loginUrl: confirms the request (when named) for the user
// (`user`, else the scenario's first account) and shows the callback link
// with a fresh one-time code.
void login_page(const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
    const json::Value doc = ctx.scenario->document();
    std::optional<std::string> user =
        req.has_param("user") ? std::optional<std::string>(req.get_param_value("user")) : first_username(doc);
    // Checked before the request is touched, so an unknown user leaves it pending and the page can
    // be opened again with another name.
    if (!user || !find_account(doc, *user)) {
        res.status = 404;
        res.set_content("no such user in this scenario", "text/plain");
        return;
    }
    auto& st = issued();
    std::scoped_lock lock(st.mutex);
    if (req.has_param("request")) {
        auto it = st.requests.find(req.get_param_value("request"));
        // Only a pending request can be confirmed. Opening the same link twice therefore gives 404
        // and cannot switch the request to another user.
        if (it == st.requests.end() || it->second.stage != PendingRequest::Stage::Pending) {
            res.status = 404;
            res.set_content("no pending sign-in request", "text/plain");
            return;
        }
        it->second.stage = PendingRequest::Stage::Confirmed;
        it->second.username = *user;
    }
    // Made with or without a request. When a request was named, the client can finish through
    // request_status or through this code, and each way yields its own token pair.
    std::string code = st.fresh("c");
    st.codes[code] = *user;
    const std::string link = "orvalis://auth/callback?code=" + code;
    res.status = 200;
    res.set_content("<!doctype html><p>Вход подтверждён.</p><a href=\"" + link + "\">" + link + "</a>\n",
                    "text/html; charset=utf-8");
}

void request_status(const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
    const std::uint64_t lifetime = lifetime_of(ctx.scenario->document());
    auto& st = issued();
    std::scoped_lock lock(st.mutex);
    auto it = st.requests.find(req.matches[1].str());
    // An unknown id and one already used get the same answer. It is sent with status 200, as the
    // state of the sign-in travels in the body.
    if (it == st.requests.end() || it->second.stage == PendingRequest::Stage::Done) {
        answer(res, 200, status_of("expired"));
        return;
    }
    if (it->second.stage == PendingRequest::Stage::Pending) {
        answer(res, 200, status_of("pending"));
        return;
    }
    // Set before the tokens go out, so they are delivered once: a repeated poll finds Done and
    // gets "expired".
    it->second.stage = PendingRequest::Stage::Done;
    answer(res, 200, confirmed(st, it->second.username, lifetime));
}

void redeem_code(const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
    const std::uint64_t lifetime = lifetime_of(ctx.scenario->document());
    // Despite the member's name, this is the code from login_page's callback link, the key used in
    // codes.
    const std::string code = text_member(body_of(req), "userCode");
    auto& st = issued();
    std::scoped_lock lock(st.mutex);
    auto it = st.codes.find(code);
    if (it == st.codes.end()) {
        answer(res, 200, status_of("invalid"));
        return;
    }
    // Copied first, because erase destroys the string that the iterator refers to. Erasing makes
    // the code good for one use.
    const std::string username = it->second;
    st.codes.erase(it);
    answer(res, 200, confirmed(st, username, lifetime));
}

void password(const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
    const json::Value doc = ctx.scenario->document();
    const json::Value body = body_of(req);
    const json::Value* account = find_account(doc, text_member(body, "username"));
    // The middle test matters: without it, an account with no password and a body with no password
    // would compare as two empty optionals and count as equal.
    if (!account || !body.string_at("password") || account->string_at("password") != body.string_at("password")) {
        answer_json(res, 401, R"({"error":"invalid credentials"})");
        return;
    }
    const std::string username = text_member(*account, "username");
    auto& st = issued();
    std::scoped_lock lock(st.mutex);
    const json::Value* mfa = account->get("mfa");
    // An account with at least one channel gets no tokens yet, just an mfaToken to be passed to
    // the mfa routes. A missing or empty list skips the second factor and signs in at once.
    if (mfa && mfa->is_array() && !mfa->as_array().empty()) {
        std::string token = st.fresh("mfa-");
        st.factors[token] = SecondFactor{username};
        json::Map o;
        o.set("status", "mfa");
        o.set("mfaToken", std::move(token));
        o.set("channels", *mfa);
        answer(res, 200, o);
        return;
    }
    answer(res, 200, confirmed(st, username, lifetime_of(doc)));
}

void mfa_send(const httplib::Request& req, httplib::Response& res, ServerContext&) {
    auto& st = issued();
    std::scoped_lock lock(st.mutex);
    auto it = st.factors.find(text_member(body_of(req), "mfaToken"));
    if (it == st.factors.end()) {
        answer_json(res, 404, R"({"error":"second factor expired"})");
        return;
    }
    // No message goes out; the flag just lets mfa_poll start looking at the scenario's answer.
    // mfa_code does not depend on it.
    it->second.sent = true;
    json::Map o;
    o.set("expiresInSec", kMfaSendLifetimeSec);
    answer(res, 200, o);
}

void mfa_poll(const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
    const json::Value doc = ctx.scenario->document();
    auto& st = issued();
    std::scoped_lock lock(st.mutex);
    auto it = st.factors.find(text_member(body_of(req), "mfaToken"));
    if (it == st.factors.end()) {
        answer(res, 200, status_of("expired"));
        return;
    }
    const json::Value* account = find_account(doc, it->second.username);
    // The account's "messenger" value plays the user's reply in the messenger. As the document is
    // fetched on every poll, a test can leave it out, see "pending", then write "confirm" or
    // "deny" and see the next poll settle.
    const auto outcome = account ? account->string_at("messenger") : std::nullopt;
    if (!it->second.sent || !outcome || (*outcome != "confirm" && *outcome != "deny")) {
        answer(res, 200, status_of("pending"));
        return;
    }
    const std::string username = it->second.username;
    // Both final answers use up the mfaToken, so a later poll gets "expired". outcome comes from
    // doc, not from the erased entry, and can still be read below.
    st.factors.erase(it);
    if (*outcome == "deny") {
        answer(res, 200, status_of("denied"));
        return;
    }
    answer(res, 200, confirmed(st, username, lifetime_of(doc)));
}

void mfa_code(const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
    const json::Value doc = ctx.scenario->document();
    const json::Value body = body_of(req);
    auto& st = issued();
    std::scoped_lock lock(st.mutex);
    auto it = st.factors.find(text_member(body, "mfaToken"));
    if (it == st.factors.end()) {
        answer(res, 200, status_of("expired"));
        return;
    }
    // The third wrong code leaves the entry in place with 0 attempts. The next call ends here
    // before any comparison, so even the right code is then refused and a new password sign-in is
    // needed.
    if (it->second.attempts == 0) {
        st.factors.erase(it);
        answer(res, 200, status_of("expired"));
        return;
    }
    const json::Value* account = find_account(doc, it->second.username);
    const auto totp = account ? account->string_at("totp") : std::nullopt;
    // The scenario holds the expected code as plain text, and nothing is computed from the time.
    // Testing totp first keeps an account without one from matching a body without a code, as two
    // empty optionals are equal.
    if (totp && body.string_at("code") == totp) {
        const std::string username = it->second.username;
        st.factors.erase(it);
        answer(res, 200, confirmed(st, username, lifetime_of(doc)));
        return;
    }
    // An account that has left the scenario, or has no totp, also ends up here and uses an
    // attempt.
    --it->second.attempts;
    json::Map o;
    o.set("status", "invalid");
    o.set("attemptsLeft", it->second.attempts);
    answer(res, 200, o);
}

void refresh(const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
    const std::uint64_t lifetime = lifetime_of(ctx.scenario->document());
    auto& st = issued();
    std::scoped_lock lock(st.mutex);
    auto it = st.refresh.find(text_member(body_of(req), "refreshToken"));
    if (it == st.refresh.end()) {
        answer_json(res, 401, R"({"error":"invalid refresh token"})");
        return;
    }
    // Copied before the erase, which destroys the stored name. The account itself is not looked up
    // here; bearer_account does that when the new access token is used.
    const std::string username = it->second;
    st.refresh.erase(it);  // each refresh token is good for one renewal
    answer(res, 200, issue_tokens(st, username, lifetime));
}

// The scenario account whose live access token the request carries, if any.
const json::Value* bearer_account(const httplib::Request& req, const json::Value& doc) {
    const std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with("Bearer ")) return nullptr;
    std::optional<std::string> username;
    {
        // The lock covers just the token lookup. The username is copied out, so the account search
        // below runs without it.
        auto& st = issued();
        std::scoped_lock lock(st.mutex);
        // "Bearer " is 7 characters long, so the token starts at index 7.
        auto it = st.access.find(auth.substr(7));
        if (it != st.access.end() && Clock::now() < it->second.until) username = it->second.username;
    }
    // Points into the caller's doc. A live token whose user is no longer in the scenario also
    // gives null.
    return username ? find_account(doc, *username) : nullptr;
}

void me(const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
    const json::Value doc = ctx.scenario->document();
    const json::Value* account = bearer_account(req, doc);
    // An account without a "user" member is answered like a missing token, with 401.
    const json::Value* user = account ? account->get("user") : nullptr;
    if (!user) {
        answer_json(res, 401, R"({"error":"unauthorized"})");
        return;
    }
    answer_json(res, 200, with_self_base(json::write_compact(*user), req));
}

// <root>/api/v1/profiles.json as written, {{base}} replaced, for a live token.
void profiles(const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
    const json::Value doc = ctx.scenario->document();
    if (bearer_account(req, doc) == nullptr) {
        answer_json(res, 401, R"({"error":"unauthorized"})");
        return;
    }
    // Opened on every request, so an edited file shows up without a restart.
    std::ifstream in(ctx.root / "api" / "v1" / "profiles.json", std::ios::binary);
    if (!in) {
        answer_json(res, 404, R"({"error":"no profiles"})");
        return;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    answer_json(res, 200, with_self_base(std::move(text), req));
}

}  // namespace

// The pattern in register_api_file_routes also matches the GET paths under /api/v1/ here. These
// handlers have to win over it, or such a request would become a plain file lookup.
void register_auth_routes(RouteTable& table, ServerContext&) {
    table.post(R"(/api/v1/auth/request)", start_request);
    // The group takes a single path segment, which request_status reads as matches[1].
    table.get(R"(/api/v1/auth/request/([^/]+)/status)", request_status);
    table.post(R"(/api/v1/auth/code)", redeem_code);
    table.post(R"(/api/v1/auth/password)", password);
    table.post(R"(/api/v1/auth/mfa/send)", mfa_send);
    table.post(R"(/api/v1/auth/mfa/poll)", mfa_poll);
    table.post(R"(/api/v1/auth/mfa/code)", mfa_code);
    table.post(R"(/api/v1/auth/refresh)", refresh);
    table.get(R"(/api/v1/me)", me);
    table.get(R"(/api/v1/profiles)", profiles);
    table.get(R"(/login)", login_page);
}

}  // namespace community
