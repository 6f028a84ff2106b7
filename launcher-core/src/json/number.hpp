#pragma once

// Number and text helpers shared by the reader's parts (not part of the
// module's public interface).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::json {

// A number token as the typed reader sees it: a non-negative integer that
// fits 64 bits, a negative one that fits, or anything else as a float
// (fractions, exponents, -0, integers beyond 64 bits).
struct ParsedNumber {
    enum class Kind { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string_view token;
};

// How a number is named in a message: "integer `5`", "integer `-1`",
// "floating point `1.5`" (floats in shortest round-trip digits, never in
// exponent form, with ".0" added to whole values).
std::string number_unexpected(const ParsedNumber& n);

// Classifies a token that is already known to be a valid JSON number.
ParsedNumber classify_token(std::string_view token);

// The double a valid token denotes; none when it lies beyond the double
// range (tiny values become zero).
std::optional<double> token_to_double(std::string_view token);

// Shortest round-trip digits in plain positional form ("1000", "-0", "0.001").
std::string float_digits(double d);

}  // namespace orvalis::json
