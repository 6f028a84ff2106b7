/*
 * Parses an absolute URL into scheme, credentials, host, port, path, query and fragment, and
 * writes such a value back as text. parse_url strips the input and walks it with a state machine,
 * collecting the current part in a buffer and percent-encoding it where its place in the URL needs
 * that. A finished host goes through parse_host, which hands it to the IPv6 or IPv4 reader, keeps
 * it opaque, or accepts it as a lowercased ASCII name. No base URL is taken, so relative input
 * fails, and a failure is an empty optional without a reason. Url::href relies on the parts being
 * encoded already and only joins them.
 */
#include "url/url.hpp"

#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/percent.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace orvalis::core {
namespace {

constexpr std::string_view kSpecial[] = {"ftp", "file", "http", "https", "ws", "wss"};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "ftp") return 21;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return hex_value(c) >= 0; }

// The percent-encode sets, as predicates over one byte (bytes of non-ASCII
// code points are all above 0x7E and so in every set).
enum class Set { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so an escape already in the input passes through as it is: "%20" in
// a path stays "%20" and does not become "%2520". The sets build on each other: SpecialQuery and
// Path extend Query, and Userinfo extends Path.
bool in_set(unsigned char b, Set set) {
    if (b < 0x20 || b > 0x7E) return true;
    const char c = static_cast<char>(b);
    switch (set) {
        case Set::C0Control: return false;
        case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case Set::SpecialQuery: return in_set(b, Set::Query) || c == '\'';
        case Set::Path: return in_set(b, Set::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case Set::Userinfo:
            return in_set(b, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

void append_encoded(std::string& out, char c, Set set) {
    append_percent_encoded(out, c, [set](unsigned char b) { return in_set(b, set); });
}

std::string encoded(std::string_view s, Set set) {
    return percent_encode(s, [set](unsigned char b) { return in_set(b, set); });
}

bool forbidden_host(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

// Applied after percent-decoding, which is why '%' is refused here: one that is left over, as from
// "%2541", would leave a second escape inside the name.
bool forbidden_domain(char c) {
    const auto b = static_cast<unsigned char>(c);
    return forbidden_host(c) || b < 0x20 || c == '%' || b == 0x7F;
}

// --- IPv4 ---------------------------------------------------------------

// A number of the dotted form: decimal, 0x hexadecimal or 0 octal. The
// value saturates above 2^32, which is out of range anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return std::nullopt;
        // The cap is applied at each digit: v stays at or below 2^40, so v * 16 + 15 is far below
        // 2^64 and a long run of digits cannot wrap round to a small, valid number.
        v = std::min<std::uint64_t>(v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d),
                                    std::uint64_t{1} << 40);
    }
    return v;
}

// Keeps empty parts, so the result has at least one element, which the back() calls in
// ends_in_a_number and ipv4 rely on: "" gives one empty part, "a." gives "a" and "". The views
// point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool ends_in_a_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // With fewer than four parts the last one fills all remaining bytes, so its limit grows: four
    // parts leave 2^8, two leave 2^24 and one leaves 2^32. numbers holds one to four entries here,
    // which keeps the shift between 8 and 32.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    // Part i goes to byte 3 - i, counted from the lowest: "1.2" becomes (1 << 24) + 2 and is
    // written as 1.0.0.2.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24),
                  static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
                  static_cast<unsigned>(address & 0xFF));
    return std::string(buf);
}

// --- IPv6 ---------------------------------------------------------------

std::optional<std::string> ipv6(std::string_view s) {
    // Pieces are stored from the left as they are read; compress remembers the index of the first
    // piece after "::", and the pieces from there on are moved to the right end once the input is
    // used up. The array starts as zeros, so the skipped pieces need no filling.
    std::array<std::uint16_t, 8> pieces{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t i = 0;
    auto at = [&](std::size_t k) -> char { return k < s.size() ? s[k] : '\0'; };
    if (at(i) == ':') {
        if (at(i + 1) != ':') return std::nullopt;
        i += 2;
        // The "::" takes up one zero piece itself, so it cannot stand for nothing: "::1" stores
        // its 1 in pieces[1], and eight written pieces plus a "::" are refused.
        compress = ++piece;
    }
    while (i < s.size()) {
        if (piece == 8) return std::nullopt;
        if (at(i) == ':') {
            if (compress) return std::nullopt;
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && i < s.size() && is_hex(s[i])) {
            value = value * 16 + static_cast<unsigned>(hex_value(s[i]));
            ++i;
            ++length;
        }
        if (at(i) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal were the first decimal number, so they are read
            // again. The dotted tail needs two pieces, hence piece may be 6 at most.
            i -= static_cast<std::size_t>(length);
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (i < s.size()) {
                int ipv4_piece = -1;
                if (seen > 0) {
                    if (at(i) == '.' && seen < 4) ++i;
                    else return std::nullopt;
                }
                if (!is_digit(at(i))) return std::nullopt;
                while (is_digit(at(i))) {
                    const int d = at(i) - '0';
                    if (ipv4_piece == -1) ipv4_piece = d;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + d;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++i;
                }
                // Two numbers share a piece, the first moving up by 8 bits: for "192.168" the
                // piece becomes 192 * 0x100 + 168 = 0xC0A8. piece moves on after the second and
                // the fourth number.
                pieces[static_cast<std::size_t>(piece)] =
                    static_cast<std::uint16_t>(pieces[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (at(i) == ':') {
            ++i;
            if (i >= s.size()) return std::nullopt;
        } else if (i < s.size()) {
            return std::nullopt;
        }
        pieces[static_cast<std::size_t>(piece++)] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces after "::" to the end, the last one first. For "1::2", piece is 3 and
        // compress is 2, so one swap takes the 2 from index 2 to index 7, and the zero it
        // displaces fills the gap.
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(pieces[static_cast<std::size_t>(piece)], pieces[static_cast<std::size_t>(*compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // The first longest run of two or more zero pieces is compressed.
    int best = -1, best_len = 1;
    for (int k = 0; k < 8;) {
        int len = 0;
        while (k + len < 8 && pieces[static_cast<std::size_t>(k + len)] == 0) ++len;
        // Strictly greater keeps the first of equal runs, and the start value of 1 leaves a single
        // zero piece written as "0".
        if (len > best_len) {
            best = k;
            best_len = len;
        }
        k += len ? len : 1;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int k = 0; k < 8; ++k) {
        if (ignore0 && pieces[static_cast<std::size_t>(k)] == 0) continue;
        ignore0 = false;
        if (k == best) {
            out += k == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(pieces[static_cast<std::size_t>(k)]));
        out += buf;
        if (k != 7) out += ':';
    }
    out += ']';
    return out;
}

// --- hosts ----------------------------------------------------------------

std::optional<std::string> parse_host(std::string_view input, bool not_special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        return ipv6(input.substr(1, input.size() - 2));
    }
    if (not_special) {
        if (std::any_of(input.begin(), input.end(), forbidden_host)) return std::nullopt;
        return encoded(input, Set::C0Control);
    }
    // Decoding comes before the checks, so an escaped character is judged like a plain one: "%2F"
    // turns into '/' and is refused as forbidden, and "%41" ends up as 'a'.
    std::string domain = percent_decode(input);
    // Domain to ASCII: only ASCII names, lowercased; punycode labels are not
    // decoded, so they are refused rather than let through unchecked.
    std::string ascii;
    for (char c : domain) {
        if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
        ascii.push_back(ascii_lower(c));
    }
    if (ascii.empty()) return std::nullopt;
    for (auto label : split_dots(ascii))
        if (label.starts_with("xn--")) return std::nullopt;
    if (std::any_of(ascii.begin(), ascii.end(), forbidden_domain)) return std::nullopt;
    if (ends_in_a_number(ascii)) return ipv4(ascii);
    return ascii;
}

// --- path helpers ---------------------------------------------------------

bool is_windows_drive_letter(std::string_view s, bool normalized) {
    // The form with '|' is accepted only from raw input; the Path state rewrites it to ':' before
    // storing, so stored segments are tested as normalized.
    return s.size() == 2 && ascii_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool is_single_dot(std::string_view s) {
    return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && ascii_lower(s[2]) == 'e');
}

bool is_double_dot(std::string_view s) {
    std::string l;
    for (char c : s) l.push_back(ascii_lower(c));
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Drops the last path segment for a "..", except a drive letter that is the sole segment of a file
// URL: "/C:/.." keeps "C:". On an empty path it does nothing, so ".." cannot climb above the root.
void shorten(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_windows_drive_letter(url.path[0], true)) return;
    if (!url.path.empty()) url.path.pop_back();
}

// Trims control characters and spaces at both ends, and takes tabs and line breaks out everywhere,
// so a name split by a line break is joined again. parse_url counts its positions in this result,
// not in the raw text.
std::string strip(std::string_view input) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string out;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

// The states of parse_url, roughly in the order in which the parts of a URL come. The three File
// states replace the authority ones for the scheme "file", and OpaquePath serves other schemes
// whose ':' is not followed by '/', as in "mailto:x".
enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Only a filler for the character past the end. A real NUL in the input has the same value, so the
// end must be recognised by eof and not by comparing with this.
constexpr char kEof = '\0';

}  // namespace

bool Url::special() const { return std::find(std::begin(kSpecial), std::end(kSpecial), scheme) != std::end(kSpecial); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    if (opaque_path) {
        out += opaque;
    } else {
        // Without a host, a path that begins with an empty segment would be written as "//x" and
        // read back as an authority. The "/." in front prevents this and vanishes as a dot segment
        // on the next parse.
        if (!host && path.size() > 1 && path[0].empty()) out += "/.";
        for (const auto& segment : path) out += "/" + segment;
    }
    // Both are optionals so that an empty part differs from an absent one: a URL ending in "?"
    // holds an empty query and gets its '?' back.
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse_url(std::string_view raw) {
    const std::string input = strip(raw);
    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

    // A state that steps the pointer back has the same position (EOF
    // included) read again in the state it moves to.
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    // The loop includes p == n so that the state reached at the end can finish the part still in
    // its buffer; a host, for example, is checked only at a delimiter or at the end.
    for (std::ptrdiff_t p = 0; p <= n; ++p) {
        const bool eof = p >= n;
        const char c = eof ? kEof : input[static_cast<std::size_t>(p)];
        auto remaining_starts_with = [&](char x) { return p + 1 < n && input[static_cast<std::size_t>(p + 1)] == x; };
        switch (state) {
            case State::SchemeStart:
                if (!eof && ascii_alpha(c)) {
                    buffer.push_back(ascii_lower(c));
                    state = State::Scheme;
                } else {
                    return std::nullopt;  // no scheme, and there is no base URL
                }
                break;
            case State::Scheme:
                if (!eof && (ascii_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
                    buffer.push_back(ascii_lower(c));
                } else if (!eof && c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with('/')) {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        url.opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    return std::nullopt;
                }
                break;
            // The slashes after a special scheme are read leniently: none, one or several,
            // backslashes included, lead to the same authority.
            case State::SpecialAuthoritySlashes:
                if (c == '/' && !eof && remaining_starts_with('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    --p;
                }
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (eof || (c != '/' && c != '\\')) {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::PathOrAuthority:
                if (!eof && c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::Authority:
                if (!eof && c == '@') {
                    // The earlier '@' turned out to belong to the credentials, so it is put back
                    // in encoded form: "a@b@h" gives the user name "a%40b" and the host "h".
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, b, Set::Userinfo);
                    }
                    buffer.clear();
                } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    // Goes back to the first character after the last '@', or after the slashes,
                    // since the buffered text was host and port and not credentials. The extra 1
                    // offsets the loop's ++p: with "host/" starting at 7, p goes from 11 to 6 and
                    // reading resumes at 7.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer.push_back(c);
                }
                break;
            case State::Host:
                if (!eof && c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !url.special());
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::Port;
                } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    --p;
                    // Special schemes need a host; for others an empty one is stored as "", for
                    // which href still writes the "//".
                    if (url.special() && buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !url.special());
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(c);
                }
                break;
            case State::Port:
                if (!eof && is_digit(c)) {
                    buffer.push_back(c);
                } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return std::nullopt;
                        }
                        // A port that the scheme implies is dropped, so ":443" under https equals
                        // no port. An empty port, as in "host:", leaves none either.
                        if (default_port(url.scheme) == port) url.port.reset();
                        else url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return std::nullopt;
                }
                break;
            case State::File:
                // An empty host rather than none makes href write the "//" even for input that has
                // no slash after "file:".
                url.host = std::string();
                if (!eof && (c == '/' || c == '\\')) {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileSlash:
                if (!eof && (c == '/' || c == '\\')) {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileHost:
                if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    // In this branch the buffer is not cleared: the Path state takes it over and
                    // ends it as the first segment, so "C|" in the host's place becomes the
                    // segment "C:".
                    if (is_windows_drive_letter(buffer, false)) {
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host = std::string();
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return std::nullopt;
                        if (*host == "localhost") host->clear();
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;
            case State::PathStart:
                if (url.special()) {
                    state = State::Path;
                    // A slash is used up here because href writes one before each segment;
                    // anything else, the end included, is read again in Path. At the end that
                    // stores one empty segment, so a special URL without a path gets "/", while
                    // other schemes keep an empty path.
                    if (eof || (c != '/' && c != '\\')) --p;
                } else if (!eof && c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (!eof && c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (!eof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;
            case State::Path:
                if (eof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
                    const bool slash = !eof && (c == '/' || (url.special() && c == '\\'));
                    if (is_double_dot(buffer)) {
                        shorten(url);
                        // A dot segment at the end leaves a trailing slash: "/a/b/.." becomes
                        // "/a/", stored as "a" and "".
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer, false))
                            buffer[1] = ':';
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (!eof && c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    }
                    if (!eof && c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    append_encoded(buffer, c, Set::Path);
                }
                break;
            case State::OpaquePath:
                if (!eof && c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (!eof && c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (!eof && c == ' ') {
                    // A space before a query or fragment would be lost at the end of the path.
                    url.opaque += (remaining_starts_with('?') || remaining_starts_with('#')) ? "%20" : " ";
                } else if (!eof) {
                    append_encoded(url.opaque, c, Set::C0Control);
                }
                break;
            case State::Query:
                // The query is collected raw and encoded in one go at its end; for special schemes
                // the apostrophe is encoded too.
                if (eof || c == '#') {
                    *url.query += encoded(buffer, url.special() ? Set::SpecialQuery : Set::Query);
                    buffer.clear();
                    if (!eof) {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;
            case State::Fragment:
                // Only the end of the input ends a fragment, so a further '#' is kept as it is.
                if (!eof) append_encoded(*url.fragment, c, Set::Fragment);
                break;
        }
    }
    return url;
}

}  // namespace orvalis::core
