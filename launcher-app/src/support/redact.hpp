#pragma once

// Removes sign-in tokens from log texts before they leave the machine in a
// support archive.
//
// Every match becomes "***":
//   - each known secret (the stored accounts' tokens) of 8 characters or more, wherever it stands;
//   - the value after a token option, past spaces, "=", ",", ":" and quotes, up to whitespace, a
//     comma, a quote or "]". The token options are those that launch argument templates fill from a
//     token placeholder (${identity_token}, ${session_token}, ${auth_access_token}, ${auth_session}):
//     the built-in templates' `--accessToken`, `--session`, `--identity-token` and `--session-token`,
//     and those of the templates given (a client's index);
//   - the value in a `name=value` form, up to whitespace, a comma, a quote, "]", "&" or ";", where the
//     name is a token name: a token placeholder's name, a token option without its leading dashes, or
//     a name ending in `Token` (`identity_token=…`, `sessionToken=…`);
//   - the token after "Bearer" (any letter case) and one or more spaces or tabs, with the same end:
//     so an "Authorization: Bearer <token>" header in any letter case and spacing loses its token;
//   - the string value of a JSON member whose key ends in `Token` (`accessToken`, `refreshToken`,
//     `identityToken`, …) or is a token name, also when the JSON stands escaped inside another
//     string (\"accessToken\":\"…\").
//   - the value after any key that names a secret (its letters, without "_", "-" and ".", hold
//     token, session, secret, password, passwd, authorization, cookie, apikey or credential), in
//     JSON with any spacing and quotes (also escaped or percent-encoded), `key: value` and
//     `key=value` in any case: headers, query strings and fragments, -D options, `token:T:`;
//   - the value of an "arg[N]=" console line that follows a token option's line;
//   - every run of token characters that is one of the tokens this installation handed to its
//     games (`TokenDigests`), wherever it stands.
// None of this needs a token known to the run: an archive collected by a
// later run masks what an earlier one logged.

#include "support/token_digests.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

inline constexpr std::string_view kRedacted = "***";
// Shorter known secrets are not looked for: they would blank ordinary words.
inline constexpr std::size_t kMinKnownSecretSize = 8;

// The placeholders a launch fills with a token.
inline constexpr std::array<std::string_view, 4> kTokenPlaceholders = {"identity_token", "session_token",
                                                                       "auth_access_token", "auth_session"};

// The options that argument templates fill from a token placeholder: the
// argument right before one that starts with a placeholder (`--session-token`,
// `${session_token}`), and the text before "=" or ":" in an argument that
// goes on with one (`--identity=${identity_token}`).
std::vector<std::string> token_options(std::span<const std::string> templates);

class Redactor {
public:
    // `token_options` come on top of the built-in templates' options.
    explicit Redactor(std::vector<std::string> known_secrets = {}, std::vector<std::string> token_options = {},
                      TokenDigests digests = {});

    // The text with every match replaced. Only the part from byte `from` on
    // is returned; the bytes before it are context, so that a token cut by
    // `from` is still found: its part at the start becomes "***".
    std::string redact(std::string_view text, std::size_t from = 0) const;

private:
    std::vector<std::string> secrets_;
    std::vector<std::string> options_;
    std::vector<std::string> names_;  // token names of the name=value form and JSON keys
    TokenDigests digests_;
};

}  // namespace orvalis::app
