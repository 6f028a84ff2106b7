#pragma once

// Removes sign-in tokens from log texts before they leave the machine in a
// support archive.
//
// Every match becomes "***":
//   - each known secret (the stored accounts' tokens) of 8 characters or more, wherever it stands;
//   - the value after the launch options `--accessToken` and `--session`, past spaces, "=", ",", ":"
//     and quotes, up to whitespace, a comma, a quote or "]";
//   - the token after "Bearer" (any letter case) and one or more spaces or tabs, with the same end:
//     so an "Authorization: Bearer <token>" header in any letter case and spacing loses its token;
//   - the string value of the JSON members `accessToken`, `refreshToken` and `mfaToken`, also when
//     the JSON stands escaped inside another string (\"accessToken\":\"…\").

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

inline constexpr std::string_view kRedacted = "***";
// Shorter known secrets are not looked for: they would blank ordinary words.
inline constexpr std::size_t kMinKnownSecretSize = 8;

class Redactor {
public:
    explicit Redactor(std::vector<std::string> known_secrets = {});

    // The text with every match replaced. Only the part from byte `from` on
    // is returned; the bytes before it are context, so that a token cut by
    // `from` is still found: its part at the start becomes "***".
    std::string redact(std::string_view text, std::size_t from = 0) const;

private:
    std::vector<std::string> secrets_;
};

}  // namespace orvalis::app
