#pragma once

// What games and their libraries print with a token in them, in every
// spelling met in the wild, for the tests of the support archive's masking.

#include <string>
#include <string_view>

namespace orvalis::app::testing {

// What games and their libraries print with a token in them, in every
// spelling met in the wild; "$T" stands for the token.
struct Spelling {
    std::string_view line;
    bool needs_digest;             // only a token known by its digest can be told from an ordinary word here
    std::string_view masked = {};  // when not the line with "***" for the token
};
inline constexpr Spelling kSpellings[] = {
    {R"({"access_token":"$T"})", false},
    {R"({ "access_token" : "$T" })", false},
    {R"({"token":"$T"})", false},
    {R"({"id_token":"$T"})", false},
    {R"({'accessToken': '$T'})", false},
    {"accessToken: $T", false},
    {"GET /cb?token=$T&state=1", false},
    {"redirect #access_token=$T&expires=3600", false},
    {"ACCESS_TOKEN=$T", false},
    {"accesstoken=$T", false},
    {"java -Dauth.token=$T -jar x", false},
    {"q=%7B%22accessToken%22%3A%22$T%22%7D", false},
    {"X-Auth-Token: $T", false},
    {"token $T accepted", true},
    {"Setting user: Hero (Session ID is token:$T:7c1e0a6b-uuid)", false},
    {"arg[5]=--accessToken\narg[6]=$T", false},
    {"--accessToken $T --version 1", false},
    {"Authorization: Bearer $T", false},
    {R"({"accessToken":"$T"})", false},
    {"accessToken=$T", false},
    {R"(body="{\"accessToken\":\"$T\"}")", false},
    {"Cookie: session=$T; theme=dark", false, "Cookie: ***; theme=dark"},
    {"sent $T to the server", true},
};

inline std::string with_token(std::string_view line, std::string_view token) {
    std::string out(line);
    for (auto p = out.find("$T"); p != std::string::npos; p = out.find("$T", p + token.size()))
        out.replace(p, 2, token);
    return out;
}

}  // namespace orvalis::app::testing
