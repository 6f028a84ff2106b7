/*
 * Turns a JSON value tree into text in compact, pretty or canonical form, and quotes single
 * strings. The compact and pretty forms share one recursive walk that feeds a StreamWriter. The
 * canonical form has a recursion of its own, because it sorts members, escapes fewer characters
 * and can fail on a number; the first failure passes back up through every level and the text
 * built so far is dropped. append_quoted and debug_quoted work on a plain string without a tree.
 */
#include "json/writer.hpp"

#include "json/stream_writer.hpp"
#include "text/hex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace orvalis::json {

namespace {

void append_u00(std::string& out, unsigned char c) {
    out += "\\u00";
    out += core::hex_digit(c >> 4);
    out += core::hex_digit(c);
}

// The compact and pretty layouts are the streaming writer's; a tree is
// walked into it.
void stream_value(StreamWriter& w, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::kNull: w.null(); return;
        case Value::Kind::kBool: w.boolean(v.as_bool()); return;
        // The number's own token is handed on instead of a converted value, so no digits are lost
        // to a conversion here.
        case Value::Kind::kNumber: w.number_token(v.as_number().token); return;
        case Value::Kind::kString: w.string(v.as_string()); return;
        case Value::Kind::kArray:
            w.begin_array();
            for (const auto& e : v.as_array()) stream_value(w, e);
            w.end_array();
            return;
        case Value::Kind::kObject:
            w.begin_object();
            // key() hands back a writer, and the member's value is streamed into it right after
            // the name.
            for (const auto& [k, e] : v.as_object()) stream_value(w.key(k), e);
            w.end_object();
            return;
    }
}

std::string write_layout(const Value& v, StreamWriter::Layout layout) {
    StreamWriter w(layout);
    stream_value(w, v);
    return std::move(w).take();
}

// Accepts one spelling per integer, so equal integers give equal canonical bytes. "0" has to be
// tested before the sign is taken off: "-0" then reaches the digit test as "0" and is refused, as
// are "007", "1.0", "1e3" and a lone "-".
bool canonical_number(std::string_view t) {
    if (t == "0") return true;
    if (!t.empty() && t.front() == '-') t.remove_prefix(1);
    if (t.empty() || t.front() < '1' || t.front() > '9') return false;
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void canonical_string(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            append_u00(out, c);
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Appends `v` to `out` and returns false at the first number that is not canonical, with its token
// in `bad`; `out` then holds a partial text. `top` is true just for the outermost call, so a
// nested member named like `drop` is kept.
bool write_canonical_to(std::string& out, const Value& v, std::string_view drop, bool top, std::string& bad) {
    switch (v.kind()) {
        case Value::Kind::kNull: out += "null"; return true;
        case Value::Kind::kBool: out += v.as_bool() ? "true" : "false"; return true;
        case Value::Kind::kNumber:
            if (!canonical_number(v.as_number().token)) {
                bad = v.as_number().token;
                return false;
            }
            out += v.as_number().token;
            return true;
        case Value::Kind::kString: canonical_string(out, v.as_string()); return true;
        case Value::Kind::kArray: {
            out += '[';
            bool first = true;
            for (const auto& e : v.as_array()) {
                if (!first) out += ',';
                first = false;
                if (!write_canonical_to(out, e, drop, false, bad)) return false;
            }
            out += ']';
            return true;
        }
        case Value::Kind::kObject: {
            // Sorts pointers, so the members are neither copied nor reordered in the tree, which
            // must stay unchanged while they are in use.
            std::vector<const Object::Member*> members;
            members.reserve(v.as_object().size());
            for (const auto& m : v.as_object())
                if (!(top && !drop.empty() && m.first == drop)) members.push_back(&m);
            // std::string compares as unsigned bytes, which is the order signatures need.
            std::stable_sort(members.begin(), members.end(),
                             [](const Object::Member* a, const Object::Member* b) { return a->first < b->first; });
            out += '{';
            bool first = true;
            for (const auto* m : members) {
                if (!first) out += ',';
                first = false;
                canonical_string(out, m->first);
                out += ':';
                if (!write_canonical_to(out, m->second, drop, false, bad)) return false;
            }
            out += '}';
            return true;
        }
    }
    return true;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
    // Most texts need no escape: one pass without an early way out, which
    // the compiler can take many bytes at a time, says so.
    bool plain = true;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        plain &= c >= 0x20 && c != '"' && c != '\\';
    }
    if (plain) {
        out += '"';
        out.append(s);
        out += '"';
        return;
    }
    out += '"';
    std::size_t run = 0;  // start of the pending run of bytes that need no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the pending plain bytes in one go, then starts the next run behind the escaped
        // byte. For a"b the quote at i = 1 flushes "a", sets run to 2 and adds \"; the b is left
        // for the append after the loop.
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: append_u00(out, c); break;
        }
    }
    // The tail after the last escaped byte; it has length zero when the string ends in one.
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

std::string write_compact(const Value& v) { return write_layout(v, StreamWriter::Layout::kCompact); }

std::string write_pretty(const Value& v) { return write_layout(v, StreamWriter::Layout::kPretty); }

std::expected<std::string, CanonicalBadNumber> write_canonical(const Value& v, std::string_view drop_top_level) {
    std::string out;
    std::string bad;
    if (!write_canonical_to(out, v, drop_top_level, true, bad)) return std::unexpected(CanonicalBadNumber{bad});
    return out;
}

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
            // C1 control characters are not printable either.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace orvalis::json
