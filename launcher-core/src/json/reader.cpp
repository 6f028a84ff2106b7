/*
 * Reads typed values from JSON text in one forward pass, handing containers to the caller's
 * callbacks element by element. Each reading method skips whitespace, looks at the next byte to
 * choose between reading and a type fault, and leaves the position just after the value. The
 * low-level scanning sits in ReaderImpl, which works on the same position and depth. Container
 * methods follow one order: enter, loop over the body, lower the depth, look at the closing
 * bracket, then let finish choose the fault to report. parse() shows the whole-document sequence:
 * one value, then end().
 */
#include "json/reader.hpp"

#include "json/number.hpp"
#include "json/reader_impl.hpp"
#include "json/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvalis::json {

namespace {

// Lists the accepted names for the unknown variant message, in the order given: `a` for one, `a`
// or `b` for two, and "one of `a`, `b`, `c`" from three on.
std::string one_of(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0: return "there are no variants";
        case 1: return fmt::format("`{}`", names[0]);
        case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: {
            std::string s = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i) s += ", ";
                s += fmt::format("`{}`", names[i]);
            }
            return s;
        }
    }
}

}  // namespace

// --- Reader ---------------------------------------------------------------

Reader::Reader(std::string_view text) : text_(text) {}

// Scanning restarts at the first byte of the captured text, but depth continues from where the
// value stood, so capturing does not buy extra nesting. The text is a view, so the original input
// must outlive this reader.
Reader::Reader(const Captured& captured)
    : text_(captured.text),
      depth_(captured.depth),
      captured_(true),
      cap_line_(captured.end_line),
      cap_column_(captured.end_column) {}

std::optional<char> Reader::peek() { return ReaderImpl::ws(*this); }

// Skips no whitespace itself, so a caller that wants the view to start at a token calls peek()
// first. An empty view means either the end of input or that a container here would exceed the
// depth limit.
std::string_view Reader::ahead() const {
    return depth_ < kMaxDepth && pos_ < text_.size() ? text_.substr(pos_) : std::string_view();
}

// The clamp keeps pos_ within the text, which the subtractions from text_.size() elsewhere rely
// on.
void Reader::step_over(std::size_t n) { pos_ += std::min(n, text_.size() - pos_); }

Error Reader::error(std::string message) const { return ReaderImpl::consumed(*this, std::move(message)); }

Error Reader::unplaced(std::string message) { return Error{std::move(message), 0, 0}; }

// The opening quote is taken here because str() starts just after it. Any other kind of value is
// read or named by invalid_type, so a malformed one reports its syntax fault instead of a type
// fault.
Result<std::string> Reader::string() {
    auto p = ReaderImpl::ws(*this);
    if (!p) return std::unexpected(ReaderImpl::peeked(*this, "EOF while parsing a value"));
    if (*p != '"') return std::unexpected(ReaderImpl::invalid_type(*this, "a string"));
    ++pos_;
    std::string s;
    if (auto st = ReaderImpl::str(*this, &s, true); !st) return std::unexpected(st.error());
    return s;
}

Result<bool> Reader::boolean() {
    auto p = ReaderImpl::ws(*this);
    if (!p) return std::unexpected(ReaderImpl::peeked(*this, "EOF while parsing a value"));
    if (*p == 't' || *p == 'f') {
        ++pos_;
        // p holds a copy of the first letter, so it still tells true from false after the position
        // has moved on.
        if (auto s = ReaderImpl::ident(*this, *p == 't' ? "rue" : "alse"); !s) return std::unexpected(s.error());
        return *p == 't';
    }
    return std::unexpected(ReaderImpl::invalid_type(*this, "a boolean"));
}

Result<std::uint16_t> Reader::u16() { return ReaderImpl::unsigned_int<std::uint16_t>(*this, "u16"); }
Result<std::uint32_t> Reader::u32() { return ReaderImpl::unsigned_int<std::uint32_t>(*this, "u32"); }
Result<std::uint64_t> Reader::u64() { return ReaderImpl::unsigned_int<std::uint64_t>(*this, "u64"); }

// Non-negative tokens arrive as Unsigned and need the upper check: 9223372036854775807 passes and
// 9223372036854775808 is an invalid value. Negative tokens were already fitted to 64 bits by
// number(). Anything with a fraction or exponent is an invalid type, even a whole value such as
// 1.0.
Result<std::int64_t> Reader::i64() {
    auto n = ReaderImpl::want_number(*this, "i64");
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case ParsedNumber::Kind::Unsigned:
            if (n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(n->u);
            return std::unexpected(
                ReaderImpl::consumed(*this, fmt::format("invalid value: integer `{}`, expected i64", n->u)));
        case ParsedNumber::Kind::Signed: return n->i;
        case ParsedNumber::Kind::Float: break;
    }
    return std::unexpected(
        ReaderImpl::consumed(*this, fmt::format("invalid type: {}, expected i64", number_unexpected(*n))));
}

// Integers are accepted as well; those beyond 2^53 may be rounded by the conversion.
Result<double> Reader::f64() {
    auto n = ReaderImpl::want_number(*this, "f64");
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case ParsedNumber::Kind::Unsigned: return static_cast<double>(n->u);
        case ParsedNumber::Kind::Signed: return static_cast<double>(n->i);
        case ParsedNumber::Kind::Float: break;
    }
    return n->f;
}

// The end of input also answers false, which leaves the EOF fault to whichever read follows. Once
// an `n` is seen the word must be complete: `nul` is a fault, not false.
Result<bool> Reader::null() {
    auto p = ReaderImpl::ws(*this);
    if (!p || *p != 'n') return false;
    ++pos_;
    if (auto s = ReaderImpl::ident(*this, "ull"); !s) return std::unexpected(s.error());
    return true;
}

// The callback must consume exactly one element, because the loop next expects a comma or the
// closing bracket. has_next_element leaves that bracket in place for end_seq.
Status Reader::seq(FunctionRef<Status()> element, std::string_view expected) {
    auto p = ReaderImpl::ws(*this);
    if (!p) return std::unexpected(ReaderImpl::peeked(*this, "EOF while parsing a value"));
    if (*p != '[') return std::unexpected(ReaderImpl::invalid_type(*this, expected));
    if (auto e = ReaderImpl::enter(*this); !e) return e;
    Status body;
    bool first = true;
    for (;;) {
        auto h = ReaderImpl::has_next_element(*this, first);
        if (!h) {
            body = std::unexpected(h.error());
            break;
        }
        if (!*h) break;
        body = element();
        if (!body) break;
    }
    // The level is given back on failure as well as on success.
    --depth_;
    // Runs even when the body failed, because it may move past the bracket and so decides where a
    // fault without a position is placed. finish still reports the body's fault first.
    Status close = ReaderImpl::end_seq(*this);
    return ReaderImpl::finish(*this, std::move(body), std::move(close));
}

// Same course as seq(), with a key and a colon read before each callback. The callback gets the
// key by value and must consume the one value that follows.
Status Reader::map(FunctionRef<Status(std::string key)> entry, std::string_view expected) {
    auto p = ReaderImpl::ws(*this);
    if (!p) return std::unexpected(ReaderImpl::peeked(*this, "EOF while parsing a value"));
    if (*p != '{') return std::unexpected(ReaderImpl::invalid_type(*this, expected));
    if (auto e = ReaderImpl::enter(*this); !e) return e;
    Status body;
    bool first = true;
    for (;;) {
        auto k = ReaderImpl::next_key(*this, first);
        if (!k) {
            body = std::unexpected(k.error());
            break;
        }
        if (!*k) break;
        body = ReaderImpl::colon(*this);
        if (!body) break;
        body = entry(std::move(**k));
        if (!body) break;
    }
    --depth_;
    Status close = ReaderImpl::end_map(*this);
    return ReaderImpl::finish(*this, std::move(body), std::move(close));
}

namespace {

// Which fields of a record were met: one word for records of up to 64
// fields (every record the launcher reads), so reading one allocates nothing.
class FieldsSeen {
public:
    // The vector is filled only beyond 64 fields; its being non-empty is what tells test() and
    // set() which storage is in use. An index must be below the n given here, as neither method
    // checks it.
    explicit FieldsSeen(std::size_t n) {
        if (n > 64) more_.assign(n, false);
    }
    bool test(std::size_t i) const { return more_.empty() ? ((bits_ >> i) & 1U) != 0 : more_[i]; }
    void set(std::size_t i) {
        if (more_.empty()) bits_ |= std::uint64_t{1} << i;
        else more_[i] = true;
    }

private:
    std::uint64_t bits_ = 0;
    std::vector<bool> more_;
};

}  // namespace

// The opening bracket picks the form. The array form calls `field` with 0, 1, 2 and so on; the
// object form looks each key up and calls it in document order. Absent optional fields get no
// call, so the caller must set their defaults beforehand.
Status Reader::record(const RecordSpec& spec, FunctionRef<Status(std::size_t field)> field) {
    auto p = ReaderImpl::ws(*this);
    if (!p) return std::unexpected(ReaderImpl::peeked(*this, "EOF while parsing a value"));
    const auto& fields = spec.fields;
    if (*p == '[') {
        if (auto e = ReaderImpl::enter(*this); !e) return e;
        Status body;
        bool first = true;
        // The array's length once its end was seen: trailing defaulted values may be left off.
        std::optional<std::size_t> given;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Once the end was met, the remaining fields are only checked for being required. With
            // three fields of which the last is required, `[1]` sets given to 1, passes over an
            // optional second field and reports "invalid length 1" at the third.
            auto h = given ? Result<bool>(false) : ReaderImpl::has_next_element(*this, first);
            if (!h) {
                body = std::unexpected(h.error());
                break;
            }
            if (!*h) {
                if (!given) given = i;
                if (!fields[i].required) continue;
                body = std::unexpected(
                    unplaced(fmt::format("invalid length {}, expected struct {} with {} element{}", *given, spec.name,
                                         fields.size(), fields.size() == 1 ? "" : "s")));
                break;
            }
            body = field(i);
            if (!body) break;
        }
        --depth_;
        // Surplus elements surface here: the loop asks for no more than the declared fields, so
        // for two fields `[1,2,3]` ends as "trailing characters".
        Status close = ReaderImpl::end_seq(*this);
        return ReaderImpl::finish(*this, std::move(body), std::move(close));
    }
    if (*p != '{') return std::unexpected(ReaderImpl::invalid_type(*this, fmt::format("struct {}", spec.name)));
    if (auto e = ReaderImpl::enter(*this); !e) return e;
    FieldsSeen seen(fields.size());
    Status body;
    bool first = true;
    for (;;) {
        auto k = ReaderImpl::next_key(*this, first);
        if (!k) {
            body = std::unexpected(k.error());
            break;
        }
        if (!*k) {
            // Runs only at the closing brace, and names the first missing field in declaration
            // order.
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].required && !seen.test(i)) {
                    body = std::unexpected(unplaced(fmt::format("missing field `{}`", fields[i].key)));
                    break;
                }
            }
            break;
        }
        const std::string& key = **k;
        // fields.size() stands for an undeclared key. Its value is skipped below, and repeats of
        // such a key are not noticed.
        std::size_t idx = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key == key) {
                idx = i;
                break;
            }
        }
        // Checked before the colon and value are read, so a repeated key is reported even when its
        // second value is malformed.
        if (idx < fields.size() && seen.test(idx)) {
            body = std::unexpected(unplaced(fmt::format("duplicate field `{}`", key)));
            break;
        }
        body = ReaderImpl::colon(*this);
        if (!body) break;
        if (idx == fields.size()) {
            body = ReaderImpl::skip(*this);
        } else {
            // Marked before the callback runs; a failing callback ends the record anyway.
            seen.set(idx);
            body = field(idx);
        }
        if (!body) break;
    }
    --depth_;
    Status close = ReaderImpl::end_map(*this);
    return ReaderImpl::finish(*this, std::move(body), std::move(close));
}

// The object form must hold exactly one member with a null value: `{"a": null}` gives the same
// index as `"a"`. An unknown name is reported as soon as it is read, before the colon or value is
// looked at.
Result<std::size_t> Reader::variant(std::span<const std::string_view> names) {
    auto lookup = [&](const std::string& name) -> Result<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        // Named right where the name was read, like any fault of a string.
        return std::unexpected(
            ReaderImpl::consumed(*this, fmt::format("unknown variant `{}`, expected {}", name, one_of(names))));
    };
    auto p = ReaderImpl::ws(*this);
    if (!p) return std::unexpected(ReaderImpl::peeked(*this, "EOF while parsing a value"));
    if (*p == '"') {
        ++pos_;
        std::string name;
        if (auto s = ReaderImpl::str(*this, &name, true); !s) return std::unexpected(s.error());
        return lookup(name);
    }
    // Any other value is the wrong type; a byte that starts no value stays a syntax fault.
    if (*p != '{') return std::unexpected(ReaderImpl::invalid_type(*this, "variant identifier"));
    if (auto e = ReaderImpl::enter(*this); !e) return std::unexpected(e.error());
    // The lambda gathers every early return into one result, so the depth taken by enter is given
    // back in a single place below.
    auto body = [&]() -> Result<std::size_t> {
        auto q = ReaderImpl::ws(*this);
        if (!q) return std::unexpected(ReaderImpl::peeked(*this, "EOF while parsing a value"));
        if (*q != '"') return std::unexpected(ReaderImpl::invalid_type(*this, "variant identifier"));
        ++pos_;
        std::string name;
        if (auto s = ReaderImpl::str(*this, &name, true); !s) return std::unexpected(s.error());
        auto idx = lookup(name);
        if (!idx) return idx;
        if (auto c = ReaderImpl::colon(*this); !c) return std::unexpected(c.error());
        auto u = ReaderImpl::ws(*this);
        if (!u) return std::unexpected(ReaderImpl::peeked(*this, "EOF while parsing a value"));
        if (*u != 'n') return std::unexpected(ReaderImpl::invalid_type(*this, "unit"));
        ++pos_;
        if (auto s = ReaderImpl::ident(*this, "ull"); !s) return std::unexpected(s.error());
        return idx;
    }();
    --depth_;
    if (!body) return body;
    // The closing brace is checked by hand because a second member is not allowed: a comma here
    // gives "expected value".
    auto end = ReaderImpl::ws(*this);
    if (!end) return std::unexpected(ReaderImpl::consumed(*this, "EOF while parsing an object"));
    if (*end != '}') return std::unexpected(ReaderImpl::consumed(*this, "expected value"));
    ++pos_;
    return body;
}

Status Reader::skip() { return ReaderImpl::skip(*this); }

Result<Value> Reader::value() { return ReaderImpl::value(*this); }

// Leading whitespace is dropped before the start is noted, so the view covers exactly the value.
// skip() checks the form without building anything and leaves depth_ alone.
Result<Captured> Reader::capture() {
    ReaderImpl::ws(*this);
    std::size_t start = pos_;
    int depth = depth_;
    if (auto s = ReaderImpl::skip(*this); !s) return std::unexpected(s.error());
    // Containers in a captured value count for nesting when it is read again.
    Captured c{text_.substr(start, pos_ - start), 0, 0, depth};
    // Built only for its line and column. On a reader that is itself over a captured value this
    // yields the outer end position, so nested captures all point to the same place.
    Error end_pos = ReaderImpl::consumed(*this, {});
    c.end_line = end_pos.line;
    c.end_column = end_pos.column;
    return c;
}

Status Reader::end() {
    if (ReaderImpl::ws(*this)) return std::unexpected(ReaderImpl::peeked(*this, "trailing characters"));
    return {};
}

// A valid value followed by anything but whitespace is a fault, and the value is dropped.
Result<Value> parse(std::string_view text) {
    Reader r(text);
    auto v = r.value();
    if (!v) return v;
    if (auto e = r.end(); !e) return std::unexpected(e.error());
    return v;
}

std::string unexpected_of(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::kNull: return "null";
        case Value::Kind::kBool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        // A generic number keeps only its token, so it is classified again here to tell integers
        // from floats.
        case Value::Kind::kNumber: return number_unexpected(classify_token(v.as_number().token));
        case Value::Kind::kString: return "string " + debug_quoted(v.as_string());
        case Value::Kind::kArray: return "sequence";
        case Value::Kind::kObject: return "map";
    }
    return {};
}

}  // namespace orvalis::json
