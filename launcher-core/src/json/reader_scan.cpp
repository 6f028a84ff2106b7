/*
 * Scans JSON bytes: whitespace, literals, strings, numbers, separators and whole values, with
 * every fault given a line and column. All functions advance the position of the Reader passed in,
 * which stays within the text. Typed reading builds on the small steps (ws, enter,
 * has_next_element, next_key, colon, end_seq, end_map, finish), value() builds a generic tree from
 * those same steps, and skip() checks a value with a loop of its own. Faults are placed through
 * at(), which caches its line count in the Reader.
 */
#include "json/reader_impl.hpp"

#include "json/number.hpp"
#include "json/writer.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace orvalis::json {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes one code point as one to four UTF-8 bytes, a lead byte and then six bits per following
// byte. U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC. Surrogates are not checked for here;
// unicode() filters them out before calling.
void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

Error ReaderImpl::at(const Reader& r, std::size_t index, std::string msg) {
    if (r.captured_) return Error{std::move(msg), r.cap_line_, r.cap_column_};
    // An earlier index than last time starts the count afresh. This happens, for example, when a
    // peeked position is followed by a consumed one at the same byte.
    if (index < r.line_scan_index_) {
        r.line_scan_index_ = 0;
        r.line_scan_line_ = 1;
        r.line_scan_start_ = 0;
    }
    for (std::size_t i = r.line_scan_index_; i < index; ++i) {
        if (r.text_[i] == '\n') {
            ++r.line_scan_line_;
            r.line_scan_start_ = i + 1;
        }
    }
    r.line_scan_index_ = index;
    return Error{std::move(msg), r.line_scan_line_, index - r.line_scan_start_};
}

Error ReaderImpl::consumed(const Reader& r, std::string msg) { return at(r, r.pos_, std::move(msg)); }

Error ReaderImpl::peeked(const Reader& r, std::string msg) {
    // At the end of input there is no byte to look at, so the clamp names the last byte of the
    // text.
    return at(r, std::min(r.pos_ + 1, r.text_.size()), std::move(msg));
}

// Leaves an existing position alone, so an inner fault keeps its own place when it passes through
// outer containers.
void ReaderImpl::place(const Reader& r, Error& e) {
    if (!e.has_position()) e = consumed(r, std::move(e.message));
}

std::optional<char> ReaderImpl::ws(Reader& r) {
    while (r.pos_ < r.text_.size() && is_ws(r.text_[r.pos_])) ++r.pos_;
    if (r.pos_ >= r.text_.size()) return std::nullopt;
    return r.text_[r.pos_];
}

std::optional<char> ReaderImpl::peek_raw(const Reader& r) {
    if (r.pos_ >= r.text_.size()) return std::nullopt;
    return r.text_[r.pos_];
}

// The caller has already taken the first letter and passes the rest. The wrong byte is taken
// before the fault is made, so the column names it: `nulx` fails at column 4. What follows the
// word is left to the next step.
Status ReaderImpl::ident(Reader& r, std::string_view rest) {
    for (char expected : rest) {
        if (r.pos_ >= r.text_.size()) return std::unexpected(consumed(r, "EOF while parsing a value"));
        char c = r.text_[r.pos_++];
        if (c != expected) return std::unexpected(consumed(r, "expected ident"));
    }
    return {};
}

// Expects the position just after the `u`. With fewer than four bytes left, the position moves to
// the end so that the fault names the last byte.
Result<std::uint16_t> ReaderImpl::hex4(Reader& r) {
    if (r.text_.size() - r.pos_ < 4) {
        r.pos_ = r.text_.size();
        return std::unexpected(consumed(r, "EOF while parsing a string"));
    }
    unsigned v = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        // A bad digit does not stop the loop: all four bytes are taken first, so the fault is
        // placed at the fourth whichever one was wrong.
        int h = core::hex_value(r.text_[r.pos_ + static_cast<std::size_t>(i)]);
        if (h < 0) ok = false;
        v = (v << 4) | static_cast<unsigned>(h < 0 ? 0 : h);
    }
    r.pos_ += 4;
    if (!ok) return std::unexpected(consumed(r, "invalid escape"));
    return static_cast<std::uint16_t>(v);
}

Status ReaderImpl::unicode(Reader& r, std::string* out, bool validate) {
    auto n = hex4(r);
    if (!n) return std::unexpected(n.error());
    // Without validation only the four hex digits are checked. A following low half is then met by
    // str() as an escape of its own, so unpaired surrogates pass in skipped and captured text
    // until it is read again.
    if (!validate) return {};
    std::uint32_t n1 = *n;
    // A trailing surrogate with no leading one before it; it gets the same message as an unpaired
    // leading one.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return std::unexpected(consumed(r, "lone leading surrogate in hex escape"));
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        if (out) push_utf8(*out, n1);
        return {};
    }
    for (char want : {'\\', 'u'}) {
        auto c = peek_raw(r);
        if (!c) return std::unexpected(consumed(r, "EOF while parsing a string"));
        ++r.pos_;
        if (*c != want) return std::unexpected(consumed(r, "unexpected end of hex escape"));
    }
    auto n2 = hex4(r);
    if (!n2) return std::unexpected(n2.error());
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(consumed(r, "lone leading surrogate in hex escape"));
    // Each half carries ten bits. For D83D DE00 that is 0x3D << 10 | 0x200 = 0xF600, and adding
    // 0x10000 gives U+1F600.
    if (out) push_utf8(*out, (((n1 - 0xD800) << 10) | (*n2 - 0xDC00u)) + 0x10000);
    return {};
}

// Copies the text in segments: `start` marks the first byte not yet copied, and flush() checks and
// appends everything up to a quote or backslash. Both are ASCII, so a cut there cannot split a
// valid multi-byte sequence. On a fault, `out` may already hold part of the string.
Status ReaderImpl::str(Reader& r, std::string* out, bool validate) {
    const std::string_view t = r.text_;
    std::size_t start = r.pos_;
    bool bad_utf8 = false;
    auto flush = [&](std::size_t end) {
        std::string_view seg = t.substr(start, end - start);
        // The fault is only remembered here and raised at the closing quote, so a bad escape,
        // control character or missing quote later in the string is reported instead. The check
        // also runs when `validate` is false.
        if (!bad_utf8 && !core::is_valid_utf8(seg)) bad_utf8 = true;
        if (out) out->append(seg);
    };
    for (;;) {
        if (r.pos_ >= t.size()) {
            r.pos_ = t.size();
            return std::unexpected(consumed(r, "EOF while parsing a string"));
        }
        // Unsigned, so that bytes from 0x80 up are not taken for control characters where char is
        // signed.
        auto c = static_cast<unsigned char>(t[r.pos_]);
        if (c == '"') {
            flush(r.pos_);
            ++r.pos_;
            if (bad_utf8) return std::unexpected(consumed(r, "invalid unicode code point"));
            return {};
        }
        if (c == '\\') {
            flush(r.pos_);
            ++r.pos_;
            if (r.pos_ >= t.size()) return std::unexpected(consumed(r, "EOF while parsing a string"));
            char e = t[r.pos_++];
            char lit = 0;
            switch (e) {
                case '"': lit = '"'; break;
                case '\\': lit = '\\'; break;
                case '/': lit = '/'; break;
                case 'b': lit = '\b'; break;
                case 'f': lit = '\f'; break;
                case 'n': lit = '\n'; break;
                case 'r': lit = '\r'; break;
                case 't': lit = '\t'; break;
                case 'u': {
                    if (auto u = unicode(r, out, validate); !u) return u;
                    break;
                }
                default: return std::unexpected(consumed(r, "invalid escape"));
            }
            if (lit && out) *out += lit;
            // The next segment begins after the escape, which keeps the escape's raw bytes out of
            // the result.
            start = r.pos_;
            continue;
        }
        if (c < 0x20) {
            ++r.pos_;
            return std::unexpected(consumed(r, "control character (\\u0000-\\u001F) found while parsing a string"));
        }
        ++r.pos_;
    }
}

// Checks the grammar and gathers the integer value in one pass. The caller must have seen a minus
// or digit at the position, as the first byte is read without a bounds check. The returned token
// is a view into the reader's text.
Result<ParsedNumber> ReaderImpl::number(Reader& r, bool compute) {
    const std::string_view t = r.text_;
    std::size_t start = r.pos_;
    bool negative = false;
    if (t[r.pos_] == '-') {
        negative = true;
        ++r.pos_;
    }
    if (r.pos_ >= t.size()) return std::unexpected(consumed(r, "EOF while parsing a value"));
    char first = t[r.pos_++];
    std::uint64_t sig = 0;
    bool is_float = false;
    if (first == '0') {
        // A zero must be the whole integer part: `01` is refused, with the column naming the 1.
        if (r.pos_ < t.size() && is_digit(t[r.pos_])) return std::unexpected(peeked(r, "invalid number"));
    } else if (first >= '1' && first <= '9') {
        sig = static_cast<std::uint64_t>(first - '0');
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        while (r.pos_ < t.size() && is_digit(t[r.pos_])) {
            auto d = static_cast<std::uint64_t>(t[r.pos_] - '0');
            // Tests for overflow before multiplying. The 64-bit maximum ends in 5, so
            // 18446744073709551615 still fits, while the same digits ending in 6 turn the number
            // into a float. The remaining digits are still consumed, but sig stays as it was.
            if (!is_float && (sig > kMax / 10 || (sig == kMax / 10 && d > kMax % 10))) is_float = true;
            if (!is_float) sig = sig * 10 + d;
            ++r.pos_;
        }
    } else {
        return std::unexpected(consumed(r, "invalid number"));
    }
    if (r.pos_ < t.size() && t[r.pos_] == '.') {
        is_float = true;
        ++r.pos_;
        std::size_t digits = 0;
        while (r.pos_ < t.size() && is_digit(t[r.pos_])) {
            ++r.pos_;
            ++digits;
        }
        // `1.` at the end of input is an EOF fault, while `1.x` is an invalid number at the x.
        if (digits == 0) {
            return std::unexpected(peeked(r, r.pos_ < t.size() ? "invalid number" : "EOF while parsing a value"));
        }
    }
    if (r.pos_ < t.size() && (t[r.pos_] == 'e' || t[r.pos_] == 'E')) {
        is_float = true;
        ++r.pos_;
        if (r.pos_ < t.size() && (t[r.pos_] == '+' || t[r.pos_] == '-')) ++r.pos_;
        if (r.pos_ >= t.size()) return std::unexpected(consumed(r, "EOF while parsing a value"));
        // One digit is required after the optional sign, so `1e` and `1e+` are refused.
        if (!is_digit(t[r.pos_++])) return std::unexpected(consumed(r, "invalid number"));
        while (r.pos_ < t.size() && is_digit(t[r.pos_])) ++r.pos_;
    }
    std::string_view token = t.substr(start, r.pos_ - start);
    if (!is_float && negative && sig == 0) is_float = true;  // -0 is a float
    // The magnitude may reach 2^63 itself, since the lowest 64-bit integer is
    // -9223372036854775808.
    if (!is_float && negative && sig > (std::uint64_t{1} << 63)) is_float = true;
    ParsedNumber n;
    n.token = token;
    if (!is_float) {
        if (negative) {
            n.kind = ParsedNumber::Kind::Signed;
            // That lowest value is set directly, because 2^63 has no positive int64_t to negate.
            n.i = sig == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(sig);
        } else {
            n.kind = ParsedNumber::Kind::Unsigned;
            n.u = sig;
        }
        return n;
    }
    n.kind = ParsedNumber::Kind::Float;
    // Without `compute`, f stays 0 and only the token carries the value. 1e999 therefore passes in
    // value() and skip() but is out of range for typed reading.
    if (compute) {
        auto f = token_to_double(token);
        if (!f) return std::unexpected(consumed(r, "number out of range"));
        n.f = *f;
    }
    return n;
}

// Reads a scalar to its end before naming it, so a syntax fault inside it takes precedence: `nul`
// where a string is wanted is an EOF fault, not a type fault. The fault is returned, not thrown,
// and the position stays after the scalar.
Error ReaderImpl::invalid_type(Reader& r, std::string_view expected) {
    auto p = ws(r);
    if (!p) return peeked(r, "EOF while parsing a value");
    std::string found;
    switch (*p) {
        case 'n':
            ++r.pos_;
            if (auto s = ident(r, "ull"); !s) return s.error();
            found = "null";
            break;
        case 't':
            ++r.pos_;
            if (auto s = ident(r, "rue"); !s) return s.error();
            found = "boolean `true`";
            break;
        case 'f':
            ++r.pos_;
            if (auto s = ident(r, "alse"); !s) return s.error();
            found = "boolean `false`";
            break;
        case '"': {
            ++r.pos_;
            std::string s;
            if (auto st = str(r, &s, true); !st) return st.error();
            found = "string " + debug_quoted(s);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (*p == '-' || is_digit(*p)) {
                auto n = number(r, true);
                if (!n) return n.error();
                found = number_unexpected(*n);
                break;
            }
            return peeked(r, "expected value");
    }
    return consumed(r, fmt::format("invalid type: {}, expected {}", found, expected));
}

// Only the kind of value is settled here; whether the number fits the wanted type is checked by
// the caller.
Result<ParsedNumber> ReaderImpl::want_number(Reader& r, std::string_view expected) {
    auto p = ws(r);
    if (!p) return std::unexpected(peeked(r, "EOF while parsing a value"));
    if (*p != '-' && !is_digit(*p)) return std::unexpected(invalid_type(r, expected));
    return number(r, true);
}

// Takes the opening bracket, which the caller must already have seen. 127 open levels are allowed
// and the 128th is refused with neither depth nor position changed. After a success the caller has
// to lower depth_ itself.
Status ReaderImpl::enter(Reader& r) {
    if (r.depth_ >= Reader::kMaxDepth) return std::unexpected(peeked(r, "recursion limit exceeded"));
    ++r.depth_;
    ++r.pos_;
    return {};
}

// Answers whether an element follows, taking the comma before it but leaving the closing bracket
// for end_seq. `first` must start as true for each array. In `[,1]` it answers true at the comma,
// and the element's own read then fails there.
Result<bool> ReaderImpl::has_next_element(Reader& r, bool& first) {
    auto p = ws(r);
    if (!p) return std::unexpected(peeked(r, "EOF while parsing a list"));
    if (*p == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*p != ',') return std::unexpected(peeked(r, "expected `,` or `]`"));
    ++r.pos_;
    auto q = ws(r);
    if (!q) return std::unexpected(peeked(r, "EOF while parsing a value"));
    if (*q == ']') return std::unexpected(peeked(r, "trailing comma"));
    return true;
}

// Works as has_next_element does, and reads the key as well; the caller still has to call colon()
// before the value. An empty key is a present optional holding an empty string, distinct from the
// end of the object.
Result<std::optional<std::string>> ReaderImpl::next_key(Reader& r, bool& first) {
    auto p = ws(r);
    if (!p) return std::unexpected(peeked(r, "EOF while parsing an object"));
    if (*p == '}') return std::optional<std::string>{};
    // A comma straight after the opening brace is not taken here; it falls through and is reported
    // as "key must be a string".
    if (*p == ',' && !first) {
        ++r.pos_;
        p = ws(r);
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(peeked(r, "expected `,` or `}`"));
    }
    if (!p) return std::unexpected(peeked(r, "EOF while parsing a value"));
    if (*p == '}') return std::unexpected(peeked(r, "trailing comma"));
    if (*p != '"') return std::unexpected(peeked(r, "key must be a string"));
    ++r.pos_;
    std::string key;
    if (auto s = str(r, &key, true); !s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(key));
}

Status ReaderImpl::colon(Reader& r) {
    auto p = ws(r);
    if (!p) return std::unexpected(peeked(r, "EOF while parsing an object"));
    if (*p != ':') return std::unexpected(peeked(r, "expected `:`"));
    ++r.pos_;
    return {};
}

// Takes the closing bracket if it comes next. After a failed body the result is dropped by finish,
// but a comma taken here still moves the position on: if the callback for 5 in `[5,6]` returns an
// unplaced fault, it is reported at column 3, the comma.
Status ReaderImpl::end_seq(Reader& r) {
    auto p = ws(r);
    if (!p) return std::unexpected(peeked(r, "EOF while parsing a list"));
    if (*p == ']') {
        ++r.pos_;
        return {};
    }
    if (*p == ',') {
        ++r.pos_;
        auto q = ws(r);
        if (q && *q == ']') return std::unexpected(peeked(r, "trailing comma"));
    }
    return std::unexpected(peeked(r, "trailing characters"));
}

// Unlike end_seq, it does not take a comma, so the position stays before it. In map(), record()
// and value() a successful loop stops at the brace, so the other branches are met there only after
// a failed body.
Status ReaderImpl::end_map(Reader& r) {
    auto p = ws(r);
    if (!p) return std::unexpected(peeked(r, "EOF while parsing an object"));
    if (*p == '}') {
        ++r.pos_;
        return {};
    }
    if (*p == ',') return std::unexpected(peeked(r, "trailing comma"));
    return std::unexpected(peeked(r, "trailing characters"));
}

// `close` must have been computed beforehand, as placing uses the current position. For a record
// read from `{}` with a required key, the missing field is thus reported at column 2, the closing
// brace.
Status ReaderImpl::finish(Reader& r, Status body, Status close) {
    Status result = body ? std::move(close) : std::move(body);
    if (!result) place(r, result.error());
    return result;
}

// Recurses once per container level, which enter() bounds through the depth limit. It takes
// literals, strings and containers by their first byte, and leaves any text after the value to the
// caller.
Result<Value> ReaderImpl::value(Reader& r) {
    auto p = ws(r);
    if (!p) return std::unexpected(peeked(r, "EOF while parsing a value"));
    switch (*p) {
        case 'n':
            ++r.pos_;
            if (auto s = ident(r, "ull"); !s) return std::unexpected(s.error());
            return Value();
        case 't':
            ++r.pos_;
            if (auto s = ident(r, "rue"); !s) return std::unexpected(s.error());
            return Value(true);
        case 'f':
            ++r.pos_;
            if (auto s = ident(r, "alse"); !s) return std::unexpected(s.error());
            return Value(false);
        case '"': {
            ++r.pos_;
            std::string s;
            if (auto st = str(r, &s, true); !st) return std::unexpected(st.error());
            return Value(std::move(s));
        }
        case '[': {
            if (auto e = enter(r); !e) return std::unexpected(e.error());
            Array a;
            bool first = true;
            for (;;) {
                auto h = has_next_element(r, first);
                if (!h) return std::unexpected(h.error());
                if (!*h) break;
                auto v = value(r);
                if (!v) return std::unexpected(v.error());
                a.push_back(std::move(*v));
            }
            --r.depth_;
            if (auto e = end_seq(r); !e) return std::unexpected(e.error());
            return Value(std::move(a));
        }
        case '{': {
            if (auto e = enter(r); !e) return std::unexpected(e.error());
            std::vector<Object::Member> members;
            bool first = true;
            for (;;) {
                auto k = next_key(r, first);
                if (!k) return std::unexpected(k.error());
                if (!*k) break;
                if (auto c = colon(r); !c) return std::unexpected(c.error());
                auto v = value(r);
                if (!v) return std::unexpected(v.error());
                members.emplace_back(std::move(**k), std::move(*v));
            }
            --r.depth_;
            if (auto e = end_map(r); !e) return std::unexpected(e.error());
            // Members are collected in document order, repeated keys included, and handed over
            // together once the closing brace was found.
            return Value(Map::from_unsorted(std::move(members)));
        }
        default:
            if (*p == '-' || is_digit(*p)) {
                auto n = number(r, false);
                if (!n) return std::unexpected(n.error());
                // The token is copied into the value, so the number does not depend on the input
                // text staying alive.
                return Value(Number{std::string(n->token)});
            }
            return std::unexpected(peeked(r, "expected value"));
    }
}

// Keeps open brackets in its own stack instead of using depth_, so nesting here is not held to
// kMaxDepth. Each round of the outer loop begins where a value must start. For `[1,{"a":2}]` the
// rounds read `[`, 1, `{` and 2, and the inner loop then closes both brackets and returns.
Status ReaderImpl::skip(Reader& r) {
    std::vector<char> stack;  // open containers: '[' or '{'
    for (;;) {
        auto p = ws(r);
        if (!p) return std::unexpected(peeked(r, "EOF while parsing a value"));
        bool opened = false;
        switch (*p) {
            case 'n':
                ++r.pos_;
                if (auto s = ident(r, "ull"); !s) return s;
                break;
            case 't':
                ++r.pos_;
                if (auto s = ident(r, "rue"); !s) return s;
                break;
            case 'f':
                ++r.pos_;
                if (auto s = ident(r, "alse"); !s) return s;
                break;
            case '"':
                ++r.pos_;
                // No output and no surrogate pairing check; the string's form, control characters
                // and UTF-8 are still checked.
                if (auto s = str(r, nullptr, false); !s) return s;
                break;
            case '[':
            case '{':
                stack.push_back(*p);
                ++r.pos_;
                opened = true;
                break;
            default:
                if (*p == '-' || is_digit(*p)) {
                    if (auto n = number(r, false); !n) return std::unexpected(n.error());
                    break;
                }
                return std::unexpected(peeked(r, "expected value"));
        }
        // After a value (or an opening bracket): close what ends here and
        // find where the next value starts.
        bool accept_comma = !opened;
        for (;;) {
            // The outermost value is complete, and the position is just after it.
            if (stack.empty()) return {};
            char frame = stack.back();
            auto q = ws(r);
            if (!q) {
                return std::unexpected(
                    peeked(r, frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
            }
            if (*q == ',' && accept_comma) {
                ++r.pos_;
                // After a comma a value or key must follow, so `[1,]` fails in the next round as
                // "expected value", not as a trailing comma as in has_next_element.
                break;
            }
            if ((*q == ']' && frame == '[') || (*q == '}' && frame == '{')) {
                ++r.pos_;
                stack.pop_back();
                // The container just closed is itself a finished value, so its parent may go on
                // with a comma.
                accept_comma = true;
                continue;
            }
            if (accept_comma) {
                return std::unexpected(peeked(r, frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
            }
            // Reached only straight after an opening bracket with something inside: the first
            // element or key is read next.
            break;
        }
        // Inside an object the key and colon are taken here, so the outer loop again starts at a
        // value. The key's text is checked but not kept, so repeated keys are not noticed.
        if (stack.back() == '{') {
            auto k = ws(r);
            if (!k) return std::unexpected(peeked(r, "EOF while parsing an object"));
            if (*k != '"') return std::unexpected(peeked(r, "key must be a string"));
            ++r.pos_;
            if (auto s = str(r, nullptr, false); !s) return s;
            if (auto c = colon(r); !c) return c;
        }
    }
}

}  // namespace orvalis::json
