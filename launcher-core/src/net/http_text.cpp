/*
 * Turns status codes and URLs into text without touching the network or keeping any state. Status
 * texts come from a fixed table, searched by code, with a placeholder for codes that it lacks. Two
 * encoders differ in what they take as input: one accepts a URL that may already hold escapes, the
 * other a raw path in which "%" is an ordinary character. A separate function cuts user-info out
 * of a URL for display.
 */
#include "net/http.hpp"

#include "text/ascii.hpp"
#include "text/percent.hpp"

#include <fmt/format.h>

#include <utility>

namespace orvalis::core {

namespace {

// The IANA registry's standard reason phrases. libcurl keeps none, and
// HTTP/2 replies carry none, so every status text is made from this table.
constexpr std::pair<int, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string_view reason_phrase(int status) {
    for (const auto& [code, phrase] : kReasons)
        if (code == status) return phrase;
    // Empty means the code is not in the table; status_text tests for this to pick its
    // placeholder. Phrases that are found view string literals, so they stay valid for the whole
    // run.
    return {};
}

std::string status_text(int status) {
    auto phrase = reason_phrase(status);
    return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::string encode_url(std::string_view url) {
    // Keeping '%' leaves existing escapes intact: "a%20b c" becomes "a%20b%20c", not
    // "a%2520b%20c".
    return percent_encode(url, [](unsigned char b) { return b <= 0x20 || b >= 0x7f; });
}

std::string encode_url_path(std::string_view path) {
    // "/" is kept so that directory separators survive, while "%" is absent: "a b#1/c" becomes
    // "a%20b%231/c", and encoding a result again would turn its "%20" into "%2520".
    static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
    return percent_encode(path, [](unsigned char b) {
        const char c = static_cast<char>(b);
        return !ascii_alnum(c) && kKept.find(c) == std::string_view::npos;
    });
}

std::string url_for_display(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    auto host_start = scheme + 3;
    // The authority ends at the first of these, so an '@' in the path, query or fragment is not
    // mistaken for the end of user-info.
    auto authority_end = url.find_first_of("/?#", host_start);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    auto at = url.substr(host_start, authority_end - host_start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, host_start)).append(url.substr(host_start + at + 1));
}

}  // namespace orvalis::core
