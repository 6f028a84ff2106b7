/*
 * Translates the session records between JSON text and their structs, in both directions. Reading
 * goes through a json::Reader: each read_ function resets its target, then switches on the
 * position of a field in the matching table, and the nested records call one another from Accounts
 * down to SessionUser. Writing goes through the to_json overloads, which nest the same way and end
 * in write_accounts. A new field therefore needs its table entry, its case and its to_json line
 * changed together.
 */
#include "session/records.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

#include <utility>

namespace orvalis::app {
namespace {

// The position in this table is the case number in read_session_user: userId is 0 and skinModel is
// 7. Inserting a name in the middle shifts the later ones, and values would land in the wrong
// members. The fields that to_json may leave out carry false here. There is no RecordSpec constant
// beside it because the record's name comes from the caller.
constexpr json::Field kUserFields[] = {
    {"userId", true},   {"username", true}, {"uuid", true},     {"permissions", false},
    {"profile", false}, {"skinUrl", false}, {"capeUrl", false}, {"skinModel", false},
};

constexpr json::Field kSessionFields[] = {
    {"accessToken", true}, {"refreshToken", true}, {"obtainedAt", true}, {"expiresInSec", true}, {"user", true},
};
constexpr json::RecordSpec kSessionSpec{"Session", kSessionFields};

constexpr json::Field kStoredFields[] = {{"session", true}, {"expired", false}};
constexpr json::RecordSpec kStoredSpec{"StoredSession", kStoredFields};

constexpr json::Field kAccountsFields[] = {{"active", false}, {"sessions", true}};
constexpr json::RecordSpec kAccountsSpec{"Accounts", kAccountsFields};

// The numbering is each table's own: expiresInSec is 2 here but 3 in kSessionFields, where
// obtainedAt comes before it.
constexpr json::Field kTokensFields[] = {{"accessToken", true}, {"refreshToken", true}, {"expiresInSec", true}};
constexpr json::RecordSpec kTokensSpec{"Tokens", kTokensFields};

json::Status read_strings(json::Reader& r, std::vector<std::string>& out) {
    // Makes the list replace what `out` held instead of adding to it. After an error `out` keeps
    // the strings read so far, so callers must go by the status.
    out.clear();
    return r.seq([&]() -> json::Status {
        auto s = r.string();
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
        return {};
    });
}

json::Result<std::optional<std::string>> optional_string(json::Reader& r) {
    return r.optional([&] { return r.string(); });
}

}  // namespace

json::Status read_session_user(json::Reader& r, SessionUser& u, std::string_view record) {
    // Starting from an empty user means that a field absent from the text ends up at its default,
    // not at a value left from an earlier read.
    u = SessionUser{};
    return r.record(json::RecordSpec{record, kUserFields}, [&](std::size_t field) -> json::Status {
        switch (field) {
            case 0: return json::into(r.string(), u.user_id);
            case 1: return json::into(r.string(), u.username);
            case 2: return json::into(r.string(), u.uuid);
            case 3: return read_strings(r, u.permissions);
            // The profile is kept as a JSON value of whatever shape it has, so this code sets no
            // rules for its content and to_json writes it back as it was held.
            case 4: return json::into(r.optional([&] { return r.value(); }), u.profile);
            case 5: return json::into(optional_string(r), u.skin_url);
            case 6: return json::into(optional_string(r), u.cape_url);
            case 7: return json::into(optional_string(r), u.skin_model);
            // A value that is not wanted still has to be consumed, or the reader would stand in
            // front of it when it looks for the next field.
            default: return r.skip();
        }
    });
}

json::Status read_session(json::Reader& r, Session& s) {
    s = Session{};
    return r.record(kSessionSpec, [&](std::size_t field) -> json::Status {
        switch (field) {
            case 0: return json::into(r.string(), s.access_token);
            case 1: return json::into(r.string(), s.refresh_token);
            case 2: return json::into(r.u64(), s.obtained_at);
            case 3: return json::into(r.u64(), s.expires_in_sec);
            case 4: return read_session_user(r, s.user, "SessionUser");
            default: return r.skip();
        }
    });
}

json::Status read_stored_session(json::Reader& r, StoredSession& e) {
    e = StoredSession{};
    return r.record(kStoredSpec, [&](std::size_t field) -> json::Status {
        switch (field) {
            case 0: return read_session(r, e.session);
            case 1: return json::into(r.boolean(), e.expired);
            default: return r.skip();
        }
    });
}

json::Status read_accounts(json::Reader& r, Accounts& a) {
    a = Accounts{};
    return r.record(kAccountsSpec, [&](std::size_t field) -> json::Status {
        switch (field) {
            case 0: return json::into(optional_string(r), a.active);
            case 1:
                // `a` was already reset above, so this matters only if the case runs twice: the
                // later list then replaces the earlier one.
                a.sessions.clear();
                return r.seq([&]() -> json::Status {
                    StoredSession e;
                    // One malformed entry fails the whole read; it is not passed over, since a
                    // list silently missing an account could later be saved as the full one.
                    if (auto s = read_stored_session(r, e); !s) return s;
                    a.sessions.push_back(std::move(e));
                    return {};
                });
            default: return r.skip();
        }
    });
}

json::Status read_tokens(json::Reader& r, Tokens& t) {
    t = Tokens{};
    return r.record(kTokensSpec, [&](std::size_t field) -> json::Status {
        switch (field) {
            case 0: return json::into(r.string(), t.access_token);
            case 1: return json::into(r.string(), t.refresh_token);
            case 2: return json::into(r.u64(), t.expires_in_sec);
            default: return r.skip();
        }
    });
}

json::Status read_whole(std::string_view text, const std::function<json::Status(json::Reader&)>& read) {
    json::Reader r(text);
    json::Status s = read(r);
    // Checked only after a successful read, so the first error is the one reported. Without it,
    // text such as a complete record followed by stray characters would be accepted.
    if (s) s = r.end();
    return s;
}

json::Result<Accounts> parse_accounts(std::string_view text) { return parse_whole<Accounts>(text, read_accounts); }
json::Result<Session> parse_session(std::string_view text) { return parse_whole<Session>(text, read_session); }
json::Result<SessionUser> parse_session_user(std::string_view text, std::string_view record) {
    return parse_whole<SessionUser>(text,
                                    [&](json::Reader& r, SessionUser& u) { return read_session_user(r, u, record); });
}
json::Result<Tokens> parse_tokens(std::string_view text) { return parse_whole<Tokens>(text, read_tokens); }

json::Value to_json(const SessionUser& u) {
    json::Record o;
    o.push_back("userId", u.user_id);
    o.push_back("username", u.username);
    o.push_back("uuid", u.uuid);
    json::Array permissions;
    for (const auto& p : u.permissions) permissions.emplace_back(p);
    o.push_back("permissions", std::move(permissions));
    // An absent optional is left out altogether, not written as null, so a user without skin, cape
    // or profile gives just userId, username, uuid and permissions.
    if (u.profile) o.push_back("profile", *u.profile);
    if (u.skin_url) o.push_back("skinUrl", *u.skin_url);
    if (u.cape_url) o.push_back("capeUrl", *u.cape_url);
    if (u.skin_model) o.push_back("skinModel", *u.skin_model);
    return o;
}

json::Value to_json(const Session& s) {
    json::Record o;
    o.push_back("accessToken", s.access_token);
    o.push_back("refreshToken", s.refresh_token);
    o.push_back("obtainedAt", s.obtained_at);
    o.push_back("expiresInSec", s.expires_in_sec);
    o.push_back("user", to_json(s.user));
    return o;
}

json::Value to_json(const StoredSession& e) {
    json::Record o;
    o.push_back("session", to_json(e.session));
    o.push_back("expired", e.expired);
    return o;
}

json::Value to_json(const Accounts& a) {
    json::Record o;
    // Unlike the optional user fields, `active` is written even when empty, as null, so the key is
    // present in each document.
    o.push_back("active", a.active ? json::Value(*a.active) : json::Value(nullptr));
    json::Array sessions;
    for (const auto& e : a.sessions) sessions.push_back(to_json(e));
    o.push_back("sessions", std::move(sessions));
    return o;
}

// The text holds the access and refresh tokens in readable form, so it should not go to a log or
// an error message.
std::string write_accounts(const Accounts& accounts) { return json::write_compact(to_json(accounts)); }

}  // namespace orvalis::app
