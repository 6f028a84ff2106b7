/*
 * Reads the sign-in replies into plain structs. Each parser pairs a field table with a switch: the
 * reader matches a key against the table and calls the lambda with the position of that key, and
 * the case stores the value. A table and its switch must therefore change together. Status words
 * are not checked here; callers compare them with kConfirmed or kPending.
 */
#include "auth/records.hpp"

#include "json/reader.hpp"

#include <utility>

namespace orvalis::app {
namespace {

// Position decides the case: "loginUrl" is third, so it arrives as index 2 and fills login_url.
// Swapping two string rows would still compile but would swap their values.
constexpr json::Field kRequestFields[] = {
    {"requestId", true}, {"userCode", true}, {"loginUrl", true}, {"expiresInSec", true}, {"pollIntervalSec", true},
};
constexpr json::RecordSpec kRequestSpec{"AuthRequest", kRequestFields};

// The flag tells whether the key is required: a reply without "status" is an error, one without
// "tokens" is not.
constexpr json::Field kStatusFields[] = {{"status", true}, {"tokens", false}};
constexpr json::RecordSpec kStatusSpec{"AuthStatus", kStatusFields};

constexpr json::Field kPasswordFields[] = {
    {"status", true}, {"tokens", false}, {"mfaToken", false}, {"channels", false}, {"attemptsLeft", false},
};
constexpr json::RecordSpec kPasswordSpec{"PasswordStatus", kPasswordFields};

// r.null() can fail, find a null, or find another value, and only in the last case is there a
// token object left to read.
json::Status optional_tokens(json::Reader& r, std::optional<Tokens>& out) {
    auto is_null = r.null();
    if (!is_null) return std::unexpected(std::move(is_null.error()));
    if (*is_null) {
        out.reset();
        return {};
    }
    // Read into a local first, so a token object that breaks off half way leaves `out` unchanged.
    Tokens t;
    if (auto s = read_tokens(r, t); !s) return s;
    out = std::move(t);
    return {};
}

}  // namespace

json::Result<AuthRequest> parse_auth_request(std::string_view text) {
    return parse_whole<AuthRequest>(text, [](json::Reader& r, AuthRequest& a) {
        return r.record(kRequestSpec, [&](std::size_t field) -> json::Status {
            switch (field) {
                case 0: return json::into(r.string(), a.request_id);
                case 1: return json::into(r.string(), a.user_code);
                case 2: return json::into(r.string(), a.login_url);
                case 3: return json::into(r.u32(), a.expires_in_sec);
                case 4: return json::into(r.u32(), a.poll_interval_sec);
                // An index without a case still has its value consumed, which leaves the reader at
                // the next key.
                default: return r.skip();
            }
        });
    });
}

json::Result<AuthStatus> parse_auth_status(std::string_view text) {
    return parse_whole<AuthStatus>(text, [](json::Reader& r, AuthStatus& a) {
        return r.record(kStatusSpec, [&](std::size_t field) -> json::Status {
            switch (field) {
                case 0: return json::into(r.string(), a.status);
                case 1: return optional_tokens(r, a.tokens);
                default: return r.skip();
            }
        });
    });
}

json::Result<PasswordStatus> parse_password_status(std::string_view text) {
    return parse_whole<PasswordStatus>(text, [](json::Reader& r, PasswordStatus& p) {
        return r.record(kPasswordSpec, [&](std::size_t field) -> json::Status {
            switch (field) {
                case 0: return json::into(r.string(), p.status);
                case 1: return optional_tokens(r, p.tokens);
                // The table's false allows a missing key and r.optional allows an explicit null;
                // both are needed for the two to read as none.
                case 2: return json::into(r.optional([&] { return r.string(); }), p.mfa_token);
                // Kept as a generic JSON value, so no shape is imposed on the list of channels
                // here.
                case 3: return json::into(r.optional([&] { return r.value(); }), p.channels);
                case 4: return json::into(r.optional([&] { return r.u32(); }), p.attempts_left);
                default: return r.skip();
            }
        });
    });
}

}  // namespace orvalis::app
