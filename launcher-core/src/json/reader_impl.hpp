#pragma once

// The reader's machinery, shared by the files that make up the reader (not
// part of the module's public interface).

#include "json/number.hpp"
#include "json/reader.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::json {

// The reader's machinery. Positions follow one rule: a fault found at a byte
// that was looked at but not taken ("peeked") names that byte's column; a
// fault found after taking bytes ("consumed") names the last byte taken.
class ReaderImpl {
public:
    static Error at(const Reader& r, std::size_t index, std::string msg);
    static Error consumed(const Reader& r, std::string msg);
    static Error peeked(const Reader& r, std::string msg);
    static void place(const Reader& r, Error& e);
    static std::optional<char> ws(Reader& r);
    static std::optional<char> peek_raw(const Reader& r);
    static Status ident(Reader& r, std::string_view rest);

    // --- strings ---------------------------------------------------------
    static Result<std::uint16_t> hex4(Reader& r);
    // After "\u": a code unit, and for a leading surrogate its trailing one.
    static Status unicode(Reader& r, std::string* out, bool validate);
    // After the opening quote. `out` may be null (the string is only checked).
    static Status str(Reader& r, std::string* out, bool validate);

    // --- numbers ---------------------------------------------------------
    // At '-' or a digit. With `compute`, a fraction or exponent is converted
    // (and a value beyond the double range refused); the generic reading
    // only checks the grammar and keeps the token.
    static Result<ParsedNumber> number(Reader& r, bool compute);
    // The value that stands where a `expected` was wanted, described for the
    // message; scalars are read first, containers are named as they start.
    static Error invalid_type(Reader& r, std::string_view expected);
    // A number where `expected` is wanted; any other value is described
    // against that expectation.
    static Result<ParsedNumber> want_number(Reader& r, std::string_view expected);
    template <class T>
    static Result<T> unsigned_int(Reader& r, std::string_view name) {
        auto n = want_number(r, name);
        if (!n) return std::unexpected(n.error());
        switch (n->kind) {
            case ParsedNumber::Kind::Unsigned:
                if (n->u <= std::numeric_limits<T>::max()) return static_cast<T>(n->u);
                return std::unexpected(
                    consumed(r, fmt::format("invalid value: integer `{}`, expected {}", n->u, name)));
            case ParsedNumber::Kind::Signed:
                return std::unexpected(
                    consumed(r, fmt::format("invalid value: integer `{}`, expected {}", n->i, name)));
            case ParsedNumber::Kind::Float: break;
        }
        return std::unexpected(consumed(r, fmt::format("invalid type: {}, expected {}", number_unexpected(*n), name)));
    }

    // --- containers ------------------------------------------------------
    static Status enter(Reader& r);
    static Result<bool> has_next_element(Reader& r, bool& first);
    // The next key of an object (escapes resolved), or none at its closing brace.
    static Result<std::optional<std::string>> next_key(Reader& r, bool& first);
    static Status colon(Reader& r);
    static Status end_seq(Reader& r);
    static Status end_map(Reader& r);
    // The outcome of a container: the body's fault first, then the close's;
    // a fault without a position is placed after the close was looked at.
    static Status finish(Reader& r, Status body, Status close);

    // --- generic values --------------------------------------------------
    static Result<Value> value(Reader& r);
    // A well-formed value of any depth, without recursion.
    static Status skip(Reader& r);
};

}  // namespace orvalis::json
