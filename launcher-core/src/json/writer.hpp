#pragma once

#include "json/value.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace orvalis::json {

// No whitespace; standard escapes (\" \\ \b \f \n \r \t, other control
// characters as \u00xx); everything else as raw UTF-8. Members in stored order.
std::string write_compact(const Value& v);

// One member or element per line, two spaces per level, "key": value,
// {} and [] for empty containers, no final line feed.
std::string write_pretty(const Value& v);

// The canonical form that signatures cover: no whitespace; members sorted by
// the bytes of their names; numbers must be plain integers
// (0|-?[1-9][0-9]*) and are copied as written; strings escape only the
// quotation mark and the backslash, and write every character below U+0020
// as \u00xx. `drop_top_level` names a
// member of the top-level object that is left out (the signature).
// Fails with the offending number token.
struct CanonicalBadNumber {
    std::string token;
};
std::expected<std::string, CanonicalBadNumber> write_canonical(const Value& v, std::string_view drop_top_level = {});

// A string as a JSON string literal (standard escaping), quotes included.
void append_quoted(std::string& out, std::string_view s);

// Rust-style debug quoting used in reader messages: string "a\"b".
std::string debug_quoted(std::string_view s);

}  // namespace orvalis::json
