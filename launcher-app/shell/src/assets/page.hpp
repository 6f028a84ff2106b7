#pragma once

// How the page scheme answers a request from the asset store: path rules,
// content types, the cross-origin header and the content policy of pages.

#include "assets/asset_store.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalis::shell {

inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";
inline constexpr std::string_view kPageUrl = "app://localhost/";
// The stored policy; the served one adds the script directive (build_policy).
inline constexpr std::string_view kContentPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides the content type
};

// The path of a request URI below the origin: query and fragment dropped, one
// trailing "/" removed, percent escapes decoded (invalid UTF-8 becomes U+FFFD).
// "app://localhost/a%20b/?x#y" -> "/a b".
std::string request_path(std::string_view uri);

// The content type of a served file: PNG and WOFF/WOFF2 sniffed from the
// bytes (never for ".svg"), else by the extension of `path`.
std::string content_type(std::string_view path, std::string_view bytes);

// The served policy: the stored directives, with "script-src" gaining "'self'"
// and every hash when there is at least one hash.
std::string build_policy(std::string_view stored, std::span<const std::string> script_hashes);

// Answers one request URI of a window whose origin is `origin`.
PageResponse serve_page(const AssetStore& store, std::string_view uri, std::string_view origin = kPageOrigin,
                        std::string_view policy = kContentPolicy);

}  // namespace orvalis::shell
