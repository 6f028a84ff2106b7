#include "support/redact.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace orvalis::app {
namespace {

using Range = std::pair<std::size_t, std::size_t>;  // [begin, end)

constexpr std::array<std::string_view, 2> kLaunchOptions = {"--accessToken", "--session"};
constexpr std::array<std::string_view, 3> kJsonMembers = {"accessToken", "refreshToken", "mfaToken"};
constexpr std::string_view kBearer = "bearer";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\''; }
bool ends_value(char c) { return is_space(c) || c == ',' || is_quote(c) || c == ']'; }
bool is_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The unquoted value that starts at `pos`, as a range (empty when none).
Range bare_value(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && !ends_value(text[end])) ++end;
    return {pos, end};
}

void add(std::vector<Range>& out, Range r) {
    if (r.first < r.second) out.push_back(r);
}

void find_known(std::string_view text, const std::vector<std::string>& secrets, std::vector<Range>& out) {
    for (const auto& s : secrets) {
        for (auto p = text.find(s); p != std::string_view::npos; p = text.find(s, p + 1)) add(out, {p, p + s.size()});
    }
}

void find_launch_options(std::string_view text, std::vector<Range>& out) {
    for (auto option : kLaunchOptions) {
        for (auto p = text.find(option); p != std::string_view::npos; p = text.find(option, p + 1)) {
            std::size_t q = p + option.size();
            // `--sessionId` is another option.
            if (q < text.size() && is_word(text[q])) continue;
            while (q < text.size() && (text[q] == ' ' || text[q] == '\t' || text[q] == '=' || text[q] == ',' ||
                                       text[q] == ':' || is_quote(text[q])))
                ++q;
            add(out, bare_value(text, q));
        }
    }
}

void find_bearer(std::string_view text, std::vector<Range>& out) {
    if (text.size() < kBearer.size()) return;
    for (std::size_t p = 0; p + kBearer.size() < text.size(); ++p) {
        if (lower(text[p]) != 'b') continue;
        std::size_t i = 1;
        while (i < kBearer.size() && lower(text[p + i]) == kBearer[i]) ++i;
        std::size_t q = p + i;
        if (i < kBearer.size() || q >= text.size() || !is_blank(text[q])) continue;
        while (q < text.size() && is_blank(text[q])) ++q;
        add(out, bare_value(text, q));
    }
}

// The end of a JSON string's content starting at `pos`: the first quote not
// taken by a backslash escape; for a string escaped inside another one, the
// first `\"`.
std::size_t string_end(std::string_view text, std::size_t pos, bool escaped) {
    if (escaped) {
        auto e = text.find("\\\"", pos);
        return e == std::string_view::npos ? text.size() : e;
    }
    while (pos < text.size() && text[pos] != '"') pos += text[pos] == '\\' ? 2 : 1;
    return std::min(pos, text.size());
}

void find_json_members(std::string_view text, std::vector<Range>& out) {
    for (auto name : kJsonMembers) {
        for (auto p = text.find(name); p != std::string_view::npos; p = text.find(name, p + 1)) {
            if (p == 0 || text[p - 1] != '"') continue;
            const bool escaped = p >= 2 && text[p - 2] == '\\';
            std::size_t q = p + name.size();
            if (escaped) {
                if (text.substr(q, 2) != "\\\"") continue;
                q += 2;
            } else {
                if (q >= text.size() || text[q] != '"') continue;
                ++q;
            }
            while (q < text.size() && is_space(text[q])) ++q;
            if (q >= text.size() || text[q] != ':') continue;
            ++q;
            while (q < text.size() && is_space(text[q])) ++q;
            if (escaped) {
                if (text.substr(q, 2) != "\\\"") continue;
                q += 2;
            } else {
                if (q >= text.size() || text[q] != '"') continue;
                ++q;
            }
            add(out, {q, string_end(text, q, escaped)});
        }
    }
}

}  // namespace

Redactor::Redactor(std::vector<std::string> known_secrets) {
    for (auto& s : known_secrets) {
        if (s.size() >= kMinKnownSecretSize) secrets_.push_back(std::move(s));
    }
    std::sort(secrets_.begin(), secrets_.end());
    secrets_.erase(std::unique(secrets_.begin(), secrets_.end()), secrets_.end());
}

std::string Redactor::redact(std::string_view text, std::size_t from) const {
    from = std::min(from, text.size());
    std::vector<Range> ranges;
    find_known(text, secrets_, ranges);
    find_launch_options(text, ranges);
    find_bearer(text, ranges);
    find_json_members(text, ranges);
    std::sort(ranges.begin(), ranges.end());

    std::string out;
    out.reserve(text.size() - from);
    std::size_t pos = from;
    for (std::size_t i = 0; i < ranges.size();) {
        // Overlapping and touching matches are one secret.
        Range r = ranges[i++];
        while (i < ranges.size() && ranges[i].first <= r.second) r.second = std::max(r.second, ranges[i++].second);
        if (r.second <= from) continue;
        if (r.first > pos) out.append(text.substr(pos, r.first - pos));
        out.append(kRedacted);
        pos = r.second;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace orvalis::app
