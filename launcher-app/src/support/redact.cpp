#include "support/redact.hpp"

#include "text/ascii.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace orvalis::app {
namespace {

using Range = std::pair<std::size_t, std::size_t>;  // [begin, end)

// The launches the launcher knows pass their tokens so: a Minecraft game's
// access token twice, a Hytale game's two game-session tokens.
const std::vector<std::string>& builtin_templates() {
    static const std::vector<std::string> templates = {
        "--accessToken",    "${auth_access_token}", "--session",       "${auth_session}",
        "--identity-token", "${identity_token}",    "--session-token", "${session_token}",
    };
    return templates;
}
constexpr std::string_view kTokenSuffix = "Token";
constexpr std::string_view kBearer = "bearer";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\''; }
bool ends_value(char c) { return is_space(c) || c == ',' || is_quote(c) || c == ']'; }
bool is_word(char c) { return core::ascii_alnum(c) || c == '_' || c == '-'; }
bool is_name_char(char c) { return is_word(c) || c == '.'; }

// Whether a template argument starts with a token placeholder.
bool starts_with_token(std::string_view arg) {
    return std::any_of(kTokenPlaceholders.begin(), kTokenPlaceholders.end(), [&](std::string_view name) {
        return arg.size() > name.size() + 2 && arg.starts_with("${") && arg.substr(2, name.size()) == name &&
               arg[name.size() + 2] == '}';
    });
}

// An option name that may stand before a token: made of name characters,
// with at least one after its leading dashes; one without dashes needs three.
bool option_like(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_name_char)) return false;
    const std::size_t dashes = text.find_first_not_of('-');
    if (dashes == std::string_view::npos) return false;
    return dashes > 0 || text.size() >= 3;
}

std::string_view without_dashes(std::string_view option) {
    return option.substr(std::min(option.find_first_not_of('-'), option.size()));
}

bool ends_name_value(char c) { return ends_value(c) || c == '&' || c == ';'; }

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

void find_launch_options(std::string_view text, const std::vector<std::string>& options, std::vector<Range>& out) {
    for (std::string_view option : options) {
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
        if (core::ascii_lower(text[p]) != 'b') continue;
        std::size_t i = 1;
        while (i < kBearer.size() && core::ascii_lower(text[p + i]) == kBearer[i]) ++i;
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

bool is_token_name(std::string_view name, const std::vector<std::string>& names) {
    return (name.size() >= kTokenSuffix.size() && name.ends_with(kTokenSuffix)) ||
           std::binary_search(names.begin(), names.end(), name);
}

// The name made of name characters that ends right before `end`.
std::string_view name_before(std::string_view text, std::size_t end) {
    std::size_t begin = end;
    while (begin > 0 && is_name_char(text[begin - 1])) --begin;
    return text.substr(begin, end - begin);
}

// `name=value` and `name="value"` with a token name.
void find_name_values(std::string_view text, const std::vector<std::string>& names, std::vector<Range>& out) {
    for (auto p = text.find('='); p != std::string_view::npos; p = text.find('=', p + 1)) {
        const std::string_view name = without_dashes(name_before(text, p));
        if (name.empty() || !is_token_name(name, names)) continue;
        std::size_t q = p + 1;
        while (q < text.size() && is_quote(text[q])) ++q;
        std::size_t end = q;
        while (end < text.size() && !ends_name_value(text[end])) ++end;
        add(out, {q, end});
    }
}

// The string value of every JSON member with a token name as its key, plain
// ("key":"v") or escaped inside another string (\"key\":\"v\").
void find_json_members(std::string_view text, const std::vector<std::string>& names, std::vector<Range>& out) {
    for (auto p = text.find('"'); p != std::string_view::npos; p = text.find('"', p + 1)) {
        const bool escaped = p >= 1 && text[p - 1] == '\\';
        std::size_t q = p + 1;
        while (q < text.size() && is_name_char(text[q])) ++q;
        const std::string_view name = text.substr(p + 1, q - p - 1);
        if (name.empty() || !is_token_name(name, names)) continue;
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

// The words that make a key a secret's name, as they stand in its lower-case
// form with "_", "-" and "." left out: "ACCESS_TOKEN", "X-Auth-Token",
// "-Dauth.token", "client_secret", "Set-Cookie", "passwd".
constexpr std::array<std::string_view, 9> kSecretWords = {"token",         "session", "secret", "password",  "passwd",
                                                          "authorization", "cookie",  "apikey", "credential"};
// Schemes an Authorization value starts with; the credential after one is masked.
constexpr std::array<std::string_view, 4> kAuthSchemes = {"bearer", "basic", "token", "digest"};

bool is_secret_key(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    for (char c : name)
        if (c != '_' && c != '-' && c != '.') folded.push_back(core::ascii_lower(c));
    return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                       [&](std::string_view word) { return folded.find(word) != std::string::npos; });
}

// A quote around a key or a value: plain, escaped inside another string, or
// percent-encoded. Its length at `pos`, or 0.
std::size_t quote_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    if (is_quote(text[pos])) return 1;
    if (text[pos] == '\\' && pos + 1 < text.size() && is_quote(text[pos + 1])) return 2;
    if (text[pos] == '%' && pos + 2 < text.size() && text[pos + 1] == '2' &&
        (text[pos + 2] == '2' || text[pos + 2] == '7'))
        return 3;
    return 0;
}

// ":" or "=", plain or percent-encoded: its length at `pos`, or 0.
std::size_t assign_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    if (text[pos] == ':' || text[pos] == '=') return 1;
    if (text[pos] == '%' && pos + 2 < text.size() && text[pos + 1] == '3' &&
        (core::ascii_lower(text[pos + 2]) == 'a' || core::ascii_lower(text[pos + 2]) == 'd'))
        return 3;
    return 0;
}

bool ends_bare_value(char c) {
    return is_space(c) || is_quote(c) || c == ',' || c == ';' || c == '&' || c == ']' || c == '}' || c == ')' ||
           c == '<' || c == '>' || c == ':' || c == '\\';
}

// The end of a value that a quote of the form at `open` (of length `len`)
// opened at `pos`: the same quote again, not taken by a backslash escape.
std::size_t quoted_end(std::string_view text, std::size_t pos, std::size_t open, std::size_t len) {
    const std::string_view quote = text.substr(open, len);
    if (len == 1) {
        while (pos < text.size() && text[pos] != quote[0]) pos += text[pos] == '\\' ? 2 : 1;
        return std::min(pos, text.size());
    }
    for (std::size_t p = pos; p < text.size(); ++p) {
        if (len == 3 ? core::ascii_iequals(text.substr(p, 3), quote) : text.substr(p, 2) == quote) return p;
        if (len == 3 && ends_bare_value(text[p])) return p;  // an encoded value never holds a plain delimiter
    }
    return text.size();
}

// Past an Authorization scheme word and its blanks, when a credential follows.
std::size_t past_scheme(std::string_view text, std::size_t begin, std::size_t end) {
    std::size_t p = begin;
    while (p < end && is_word(text[p])) ++p;
    const std::string scheme = core::ascii_lower(text.substr(begin, p - begin));
    if (std::find(kAuthSchemes.begin(), kAuthSchemes.end(), scheme) == kAuthSchemes.end()) return begin;
    std::size_t q = p;
    while (q < end && is_blank(text[q])) ++q;
    return q > p && q < end ? q : begin;
}

// The value after every key that names a secret, in any spelling: JSON with
// any spacing and either quote, plain or escaped or percent-encoded
// ({"access_token" : "T"}, {'accessToken': 'T'}, %22accessToken%22%3A%22T),
// `key: value` and `key=value` in any case (headers, query strings and
// fragments, -D options, environment lines), and the games' `token:T:`.
// A quoted key takes only a quoted value, so JSON numbers and nulls stay.
void find_secret_keys(std::string_view text, std::vector<Range>& out) {
    for (std::size_t p = 0; p < text.size();) {
        if (!is_name_char(text[p])) {
            ++p;
            continue;
        }
        std::size_t q = p;
        while (q < text.size() && is_name_char(text[q])) ++q;
        const std::string_view name = text.substr(p, q - p);
        p = q;
        if (!is_secret_key(name)) continue;
        const std::size_t key_quote = quote_at(text, q);
        q += key_quote;
        while (q < text.size() && is_blank(text[q])) ++q;
        const std::size_t assign = assign_at(text, q);
        if (assign == 0) continue;
        q += assign;
        while (q < text.size() && is_blank(text[q])) ++q;
        const std::size_t value_quote = quote_at(text, q);
        if (key_quote > 0 && value_quote == 0) continue;
        std::size_t begin = q + value_quote, end = begin;
        if (value_quote > 0) {
            end = quoted_end(text, begin, q, value_quote);
        } else {
            while (end < text.size() && !ends_bare_value(text[end])) ++end;
            // "Authorization: Basic <credential>": the credential is the secret.
            if (const std::size_t credential = past_scheme(text, begin, text.size()); credential != begin) {
                begin = credential;
                end = begin;
                while (end < text.size() && !ends_bare_value(text[end])) ++end;
            }
        }
        if (value_quote > 0) begin = past_scheme(text, begin, end);
        add(out, {begin, end});
    }
}

// The console lines of a game that prints its arguments one per line
// ("arg[5]=--accessToken", "arg[6]=T"): the line after a token option's
// line loses its value.
void find_argument_lines(std::string_view text, const std::vector<std::string>& options, std::vector<Range>& out) {
    bool after_option = false;
    for (std::size_t p = 0; p < text.size();) {
        std::size_t eol = text.find('\n', p);
        if (eol == std::string_view::npos) eol = text.size();
        const std::string_view line = text.substr(p, eol - p);
        const std::size_t open = line.find("arg[");
        const std::size_t close = open == std::string_view::npos ? open : line.find("]=", open);
        if (close == std::string_view::npos) {
            after_option = false;
        } else {
            const std::size_t value = p + close + 2;
            std::size_t end = value;
            while (end < eol && text[end] != '\r') ++end;
            if (after_option) add(out, {value, end});
            const std::string_view arg = text.substr(value, end - value);
            after_option = std::binary_search(options.begin(), options.end(), arg) ||
                           (arg.starts_with('-') && option_like(arg) && is_secret_key(arg));
        }
        p = eol + 1;
    }
}

bool is_run_char(char c) { return is_word(c) || c == '.' || c == '~' || c == '+' || c == '/'; }

// Every run of token characters whose digest is one of the handed tokens':
// the run itself, without a percent escape's digits before it, without
// trailing dots, each with any "=" padding after it.
void find_digests(std::string_view text, const TokenDigests& digests, std::vector<Range>& out) {
    if (digests.empty()) return;
    for (std::size_t p = 0; p < text.size();) {
        if (!is_run_char(text[p])) {
            ++p;
            continue;
        }
        std::size_t end = p;
        while (end < text.size() && is_run_char(text[end])) ++end;
        std::size_t padded = end;
        while (padded < text.size() && text[padded] == '=') ++padded;
        std::size_t trimmed = end;
        while (trimmed > p && text[trimmed - 1] == '.') --trimmed;
        const std::size_t begins[] = {p, p > 0 && text[p - 1] == '%' && end - p > 2 ? p + 2 : p};
        for (std::size_t b : begins) {
            for (std::size_t e : {end, padded, trimmed}) {
                if (e > b && digests.matches(text.substr(b, e - b))) {
                    add(out, {b, e});
                    break;
                }
            }
        }
        p = padded;
    }
}

void sort_unique(std::vector<std::string>& items) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
}

}  // namespace

std::vector<std::string> token_options(std::span<const std::string> templates) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < templates.size(); ++i) {
        const std::string_view arg = templates[i];
        if (starts_with_token(arg)) {
            if (i > 0 && option_like(templates[i - 1])) out.emplace_back(templates[i - 1]);
            continue;
        }
        const std::size_t open = arg.find("${");
        if (open == std::string_view::npos || open == 0 || !starts_with_token(arg.substr(open))) continue;
        const char sep = arg[open - 1];
        if (sep != '=' && sep != ':') continue;
        if (const std::string_view option = arg.substr(0, open - 1); option_like(option)) out.emplace_back(option);
    }
    sort_unique(out);
    return out;
}

namespace {

const std::vector<std::string>& builtin_templates_options() {
    static const std::vector<std::string> options = token_options(builtin_templates());
    return options;
}

}  // namespace

Redactor::Redactor(std::vector<std::string> known_secrets, std::vector<std::string> options, TokenDigests digests)
    : digests_(std::move(digests)) {
    for (auto& s : known_secrets) {
        if (s.size() >= kMinKnownSecretSize) secrets_.push_back(std::move(s));
    }
    sort_unique(secrets_);
    for (std::string_view name : kTokenPlaceholders) names_.emplace_back(name);
    options.insert(options.end(), builtin_templates_options().begin(), builtin_templates_options().end());
    for (auto& o : options) {
        if (!option_like(o)) continue;
        names_.emplace_back(without_dashes(o));
        // A name without dashes is an ordinary word in a log: only its
        // name=value form and its JSON member are masked.
        if (o.starts_with('-')) options_.push_back(std::move(o));
    }
    sort_unique(options_);
    sort_unique(names_);
}

std::string Redactor::redact(std::string_view text, std::size_t from) const {
    from = std::min(from, text.size());
    std::vector<Range> ranges;
    find_known(text, secrets_, ranges);
    find_launch_options(text, options_, ranges);
    find_name_values(text, names_, ranges);
    find_bearer(text, ranges);
    find_json_members(text, names_, ranges);
    find_secret_keys(text, ranges);
    find_argument_lines(text, options_, ranges);
    find_digests(text, digests_, ranges);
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
