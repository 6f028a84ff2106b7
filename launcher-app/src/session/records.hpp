#pragma once

// The account records kept in the session store and their JSON form.
//
// Reading: keys in any order, undeclared keys skipped, a declared key given
// twice refused, the array form accepted; only whitespace may follow the
// document. Writing: compact JSON, keys in declaration order, optional user
// fields left out when absent.

#include "json/error.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalis::json {
class Reader;
}

namespace orvalis::app {

// The account's user as the current-user reply gives it.
struct SessionUser {
    std::string user_id;  // identifies the account in the store
    std::string username;
    std::string uuid;
    std::vector<std::string> permissions;
    std::optional<json::Value> profile;  // passed through unchanged
    std::optional<std::string> skin_url;
    std::optional<std::string> cape_url;
    std::optional<std::string> skin_model;

    friend bool operator==(const SessionUser&, const SessionUser&) = default;
};

// The tokens and user of one sign-in.
struct Session {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t obtained_at = 0;     // Unix milliseconds
    std::uint64_t expires_in_sec = 0;  // lifetime counted from obtained_at
    SessionUser user;

    friend bool operator==(const Session&, const Session&) = default;
};

// One account of the device.
struct StoredSession {
    Session session;
    bool expired = false;  // a token refresh for this account has failed

    friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

// The whole store.
struct Accounts {
    std::optional<std::string> active;    // user_id of the active account
    std::vector<StoredSession> sessions;  // in the order they were added

    friend bool operator==(const Accounts&, const Accounts&) = default;
};

// The token triple the account service hands out.
struct Tokens {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in_sec = 0;

    friend bool operator==(const Tokens&, const Tokens&) = default;
};

// One record from the reader's current position (no end check). The user
// record has the same fields and rules as the current-user reply, which may
// be read with it under its own record name.
json::Status read_session_user(json::Reader& r, SessionUser& out, std::string_view record = "SessionUser");
json::Status read_session(json::Reader& r, Session& out);
json::Status read_stored_session(json::Reader& r, StoredSession& out);
json::Status read_accounts(json::Reader& r, Accounts& out);
json::Status read_tokens(json::Reader& r, Tokens& out);

// A whole document: what `read` reads from the start of `text`, then only whitespace.
json::Status read_whole(std::string_view text, const std::function<json::Status(json::Reader&)>& read);
template <class T, class Read>
json::Result<T> parse_whole(std::string_view text, Read&& read) {
    T out;
    json::Status s = read_whole(text, [&](json::Reader& r) { return read(r, out); });
    if (!s) return std::unexpected(std::move(s.error()));
    return out;
}

// Whole documents: one record, then only whitespace.
json::Result<Accounts> parse_accounts(std::string_view text);
json::Result<Session> parse_session(std::string_view text);
json::Result<SessionUser> parse_session_user(std::string_view text, std::string_view record = "SessionUser");
json::Result<Tokens> parse_tokens(std::string_view text);

// JSON values with members in declaration order, as the store writes them
// (not the frontend's user JSON, whose keys are sorted).
json::Value to_json(const SessionUser& user);
json::Value to_json(const Session& session);
json::Value to_json(const StoredSession& stored);
json::Value to_json(const Accounts& accounts);

// The store's plaintext: compact JSON.
std::string write_accounts(const Accounts& accounts);

}  // namespace orvalis::app
