/*
 * Turns a request URI into a response: the URI is reduced to a decoded path, the path is tried as
 * several store keys, and the first key that yields content decides the type and headers. HTML
 * pages also get a policy assembled from the stored text and the script hashes of the key that
 * matched. The functions keep no state between calls.
 */
#include "assets/page.hpp"

#include "text/ascii.hpp"
#include "text/percent.hpp"
#include "text/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace orvalis::shell {
namespace {

// Just `s` is lowercased, so `suffix` must already be in lower case.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (core::ascii_lower(s[s.size() - suffix.size() + i]) != suffix[i]) return false;
    }
    return true;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Blank input gives an empty list, which build_policy relies on to drop empty directives.
std::vector<std::string> split_ws(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
        std::size_t j = i;
        while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

std::string request_path(std::string_view uri) {
    if (const auto scheme = uri.find("://"); scheme != std::string_view::npos) {
        uri.remove_prefix(scheme + 3);
        const auto slash = uri.find_first_of("/?#");
        uri.remove_prefix(slash == std::string_view::npos ? uri.size() : slash);
    }
    if (const auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
    // This runs before decoding, so an escaped "%2F" at the end is kept and an escaped "%3F" does
    // not start a query. The root "/" becomes empty, which serve_page maps to the index page.
    if (uri.ends_with('/')) uri.remove_suffix(1);
    return core::utf8_lossy(core::percent_decode(uri));
}

std::string content_type(std::string_view path, std::string_view bytes) {
    if (!ends_with_ci(path, ".svg")) {
        if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
        // Recognised font bytes win over the extension, so the font rows below apply to files
        // lacking these signatures.
        if (bytes.starts_with("wOFF") || bytes.starts_with("wOF2")) return "application/font-woff";
    }
    struct Row {
        std::string_view ext, type;
    };
    // The leading dot is part of the match, so "x.mjs" does not match ".js" and the order of rows
    // does not matter.
    static constexpr Row kTypes[] = {
        {".html", "text/html"},        {".htm", "text/html"},    {".js", "text/javascript"},
        {".mjs", "text/javascript"},   {".css", "text/css"},     {".json", "application/json"},
        {".svg", "image/svg+xml"},     {".png", "image/png"},    {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},       {".webp", "image/webp"},  {".ico", "image/x-icon"},
        {".woff", "font/woff"},        {".woff2", "font/woff2"}, {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    };
    for (const auto& row : kTypes) {
        if (ends_with_ci(path, row.ext)) return std::string(row.type);
    }
    return "application/octet-stream";
}

std::string build_policy(std::string_view stored, std::span<const std::string> script_hashes) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    // An empty policy or a trailing ";" yields a segment without words, which is skipped. For "a
    // b; c" the segments start at 0 and 4, and the next start, 7, passes the size 6 and ends the
    // loop.
    while (start <= stored.size()) {
        auto end = stored.find(';', start);
        if (end == std::string_view::npos) end = stored.size();
        auto words = split_ws(stored.substr(start, end - start));
        if (!words.empty()) {
            Directive d{std::move(words.front()), {}};
            d.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
            directives.push_back(std::move(d));
        }
        start = end + 1;
    }
    if (!script_hashes.empty()) {
        Directive* script = nullptr;
        for (auto& d : directives) {
            if (d.name == "script-src") script = &d;
        }
        // The pointer is taken from the appended element itself, because growing the vector would
        // invalidate earlier ones.
        if (script == nullptr) script = &directives.emplace_back(Directive{"script-src", {}});
        if (std::find(script->sources.begin(), script->sources.end(), "'self'") == script->sources.end()) {
            script->sources.emplace_back("'self'");
        }
        // With one hash H, "default-src 'self'" is served as "default-src 'self'; script-src
        // 'self' H".
        script->sources.insert(script->sources.end(), script_hashes.begin(), script_hashes.end());
    }
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

PageResponse serve_page(const AssetStore& store, std::string_view uri, std::string_view origin,
                        std::string_view policy) {
    std::string path = request_path(uri);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // For "/docs" the keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html". The
    // last makes an unknown path show the index page with status 200 instead of an error.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        auto bytes = store.get(key);
        if (!bytes) continue;
        PageResponse response;
        // The type follows the key that matched, not the requested path: "/docs" answered by
        // "/docs.html" is text/html.
        response.content_type = content_type(key, *bytes);
        response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
        if (key.ends_with(".html")) {
            const auto hashes = store.script_hashes(key);
            response.headers.emplace_back("Content-Security-Policy", build_policy(policy, hashes));
        }
        // Moved last, since the type detection above still reads the bytes.
        response.body = std::move(*bytes);
        return response;
    }
    // Reached when even "/index.html" gives no content.
    return {500, "text/plain", fmt::format("asset not found: {}", path), {}};
}

}  // namespace orvalis::shell
