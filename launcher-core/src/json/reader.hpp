#pragma once

// The strict one-pass JSON reader.
//
// Text is RFC 8259: whitespace is space, tab, LF and CR only; a byte-order mark
// is refused; strings must be valid UTF-8. Faults read as
// "<message> at line L column C" with the message shapes the launcher shows
// everywhere ("expected value", "invalid type: null, expected a string",
// "missing field `k`", "duplicate field `k`", ...).
//
// Typed reading pulls one value at a time straight from the bytes into the
// caller's model, so the first fault in document order is the one reported:
//
//     json::Reader r(text);
//     auto status = r.record(kMemorySpec, [&](std::size_t field) -> json::Status {
//         switch (field) {
//             case 0: return r.u32().transform([&](auto v) { m.default_mb = v; });
//             ...
//         }
//     });
//     if (status) status = r.end();
//
// A record accepts the object form (keys in any order, undeclared keys
// skipped, declared keys once, missing required keys named at the closing
// brace) and the array form (values in declaration order).

#include "json/error.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace orvalis::json {

// A non-owning reference to a callable, for the reader's callbacks: unlike
// std::function it never allocates, so reading a list of thousands of
// records costs no heap traffic.
template <class Sig>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
        FunctionRef(F&& f)  // NOLINT(google-explicit-constructor)
        : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))), call_([](void* o, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return call_(obj_, std::forward<Args>(args)...); }

private:
    void* obj_;
    R (*call_)(void*, Args...);
};

// One declared key of a record.
struct Field {
    std::string_view key;
    bool required = true;  // false: the key has a default (or means none when absent)
};

// A record type as the reader names it: "struct <name>" and, in the array
// form, "struct <name> with N elements".
struct RecordSpec {
    std::string_view name;
    std::span<const Field> fields;
};

// The text of one complete value, captured to be interpreted later (tagged
// and untagged alternatives). Faults found while reading it again are
// reported at `end_line`/`end_column`, the end of the captured value.
struct Captured {
    std::string_view text;
    std::size_t end_line = 0;
    std::size_t end_column = 0;
    int depth = 0;  // nesting at which the value stood
};

class Reader {
public:
    explicit Reader(std::string_view text);
    // A reader over a captured value; every fault it finds is placed at the
    // captured value's end.
    explicit Reader(const Captured& captured);

    // --- scalars -------------------------------------------------------
    Result<std::string> string();
    Result<bool> boolean();
    Result<std::uint16_t> u16();
    Result<std::uint32_t> u32();
    Result<std::uint64_t> u64();
    Result<std::int64_t> i64();
    Result<double> f64();
    // Consumes `null` when it comes next and answers true; answers false and
    // consumes nothing otherwise. This is how optional members read "null
    // means absent".
    Result<bool> null();

    // An optional value: null gives none, anything else is read by `read`.
    template <class F>
    auto optional(F&& read) -> Result<std::optional<typename std::invoke_result_t<F>::value_type>> {
        using T = typename std::invoke_result_t<F>::value_type;
        auto is_null = null();
        if (!is_null) return std::unexpected(std::move(is_null.error()));
        if (*is_null) return std::optional<T>{};
        auto v = read();
        if (!v) return std::unexpected(std::move(v.error()));
        return std::optional<T>(std::move(*v));
    }

    // --- containers ----------------------------------------------------
    // A JSON array; `element` reads one element each time it is called.
    // `expected` is what a value of another kind is reported against.
    Status seq(FunctionRef<Status()> element, std::string_view expected = "a sequence");
    // A JSON object read as a map; `entry` receives each key (escapes
    // resolved) and reads its value. Repeated keys are handed over again, so a
    // map keeps the last value by assigning.
    Status map(FunctionRef<Status(std::string key)> entry, std::string_view expected = "a map");
    // A record in object or array form; `field` receives the index of the
    // declared field whose value comes next and must read it.
    Status record(const RecordSpec& spec, FunctionRef<Status(std::size_t field)> field);
    // A unit enumeration: a string naming a variant, or a one-member object
    // {"name": null}. Answers the index into `names`.
    Result<std::size_t> variant(std::span<const std::string_view> names);

    // --- whole values --------------------------------------------------
    Status skip();               // a well-formed value of any depth, not counted for nesting
    Result<Value> value();       // a generic value (counted for nesting)
    Result<Captured> capture();  // the next value's text, validated
    // Only whitespace may follow.
    Status end();

    // What comes next, after whitespace: the first byte of the next token, or
    // none at the end of the input. Consumes only whitespace.
    std::optional<char> peek();

    // The text from the current position on, when one more level of nesting
    // is allowed there (else empty): a record's reader may take the common
    // written form of its record from it without the general machinery, and
    // leave every other form to the readers above.
    std::string_view ahead() const;
    // Steps over the first `n` bytes of ahead(), which the caller has read
    // as one complete, well-formed value.
    void step_over(std::size_t n);

    // A fault of the caller's own (a fixed text such as "data did not match
    // any variant of untagged enum Argument"), placed at the current position.
    Error error(std::string message) const;
    // The same without a position yet: the enclosing record places it as the
    // reader's own semantic faults are placed.
    static Error unplaced(std::string message);

    // Maximum nesting (the document's own object is the first level).
    static constexpr int kMaxDepth = 127;

private:
    friend class ReaderImpl;
    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool captured_ = false;
    std::size_t cap_line_ = 0;
    std::size_t cap_column_ = 0;
    // Positions are asked for in increasing order (captures, the first
    // fault), so the line count resumes from the last answer.
    mutable std::size_t line_scan_index_ = 0;
    mutable std::size_t line_scan_line_ = 1;
    mutable std::size_t line_scan_start_ = 0;
};

// Whole-document helpers: one value, then only whitespace.
Result<Value> parse(std::string_view text);

// Shapes of "expected" and "found" in messages, for callers' own checks.
std::string unexpected_of(const Value& v);  // "null", "boolean `true`", "string \"x\"", "sequence", ...

}  // namespace orvalis::json
