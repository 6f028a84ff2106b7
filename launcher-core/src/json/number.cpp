/*
 * Turns JSON number tokens into integers or doubles, and doubles into the positional digits shown
 * in messages. classify_token tries a 64-bit integer first and falls back to token_to_double;
 * number_unexpected words the result and goes through float_digits for floats. The functions share
 * no state and expect tokens whose grammar was already checked, since they do not look at where
 * std::from_chars stopped.
 */
#include "json/number.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>

namespace orvalis::json {

// Takes the shortest scientific form, splits it into digits and exponent, and places the point
// itself. 1000 is `1e+03`, so "1" gets three zeros; 12.5 is `1.25e+01`, so the point goes after
// two digits; 0.001 is `1e-03`, so "0." and two zeros go before "1".
std::string float_digits(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    bool neg = s.front() == '-';
    if (neg) s.remove_prefix(1);
    auto e = s.find('e');
    std::string_view mant = s.substr(0, e);
    int exp = 0;
    std::string_view es = s.substr(e + 1);
    // std::from_chars accepts a minus but not the plus that std::to_chars writes.
    if (!es.empty() && es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    const int n = static_cast<int>(digits.size());
    std::string out;
    if (digits == "0") {
        out = "0";
    } else if (exp >= n - 1) {
        out = digits + std::string(static_cast<std::size_t>(exp - (n - 1)), '0');
    } else if (exp >= 0) {
        out = digits.substr(0, static_cast<std::size_t>(exp + 1)) + "." +
              digits.substr(static_cast<std::size_t>(exp + 1));
    } else {
        out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    }
    return neg ? "-" + out : out;
}

std::string number_unexpected(const ParsedNumber& n) {
    switch (n.kind) {
        case ParsedNumber::Kind::Unsigned: return fmt::format("integer `{}`", n.u);
        case ParsedNumber::Kind::Signed: return fmt::format("integer `{}`", n.i);
        case ParsedNumber::Kind::Float: break;
    }
    std::string d = float_digits(n.f);
    // Infinity and NaN stay bare words, so only finite whole values get the suffix.
    if (std::isfinite(n.f) && d.find('.') == std::string::npos) d += ".0";
    return fmt::format("floating point `{}`", d);
}

std::optional<double> token_to_double(std::string_view token) {
    double v = 0;
    auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Out of range either way: huge values are refused, tiny ones are zero.
        std::string_view t = token;
        bool neg = !t.empty() && t.front() == '-';
        if (neg) t.remove_prefix(1);
        long long exp10 = 0;
        auto epos = t.find_first_of("eE");
        if (epos != std::string_view::npos) {
            std::string_view es = t.substr(epos + 1);
            if (!es.empty() && es.front() == '+') es.remove_prefix(1);
            auto r = std::from_chars(es.data(), es.data() + es.size(), exp10);
            // An exponent too long for long long is clamped, which keeps its sign and leaves room
            // for the sum below.
            if (r.ec == std::errc::result_out_of_range) exp10 = es.front() == '-' ? -1'000'000'000LL : 1'000'000'000LL;
            t = t.substr(0, epos);
        }
        // Position of the first significant digit relative to the point.
        auto dot = t.find('.');
        std::string_view ip = t.substr(0, dot);
        std::size_t lead = ip.find_first_not_of('0');
        long long magnitude = 0;
        if (lead != std::string_view::npos) {
            magnitude = static_cast<long long>(ip.size() - lead);
        } else if (dot != std::string_view::npos) {
            std::string_view fp = t.substr(dot + 1);
            std::size_t nz = fp.find_first_not_of('0');
            magnitude = nz == std::string_view::npos ? -1'000'000'000LL : -static_cast<long long>(nz);
        }
        // 1e400 gives 1 + 400 and is refused; 0.001e-400 gives -2 - 400 and becomes zero, with the
        // token's sign kept.
        if (magnitude + exp10 > 0) return std::nullopt;
        return neg ? -0.0 : 0.0;
    }
    if (ec != std::errc()) return std::nullopt;
    return v;
}

ParsedNumber classify_token(std::string_view token) {
    ParsedNumber n;
    n.token = token;
    bool neg = !token.empty() && token.front() == '-';
    bool integer = token.find_first_of(".eE") == std::string_view::npos;
    if (integer && !neg) {
        auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), n.u);
        if (ec == std::errc()) {
            n.kind = ParsedNumber::Kind::Unsigned;
            return n;
        }
    } else if (integer && token != "-0") {
        // "-0" is kept out of this branch because an integer would lose its sign.
        auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), n.i);
        if (ec == std::errc()) {
            n.kind = ParsedNumber::Kind::Signed;
            return n;
        }
    }
    n.kind = ParsedNumber::Kind::Float;
    // Integers beyond 64 bits arrive here too; a value beyond the double range becomes an infinity
    // of the token's sign.
    n.f = token_to_double(token).value_or(neg ? -HUGE_VAL : HUGE_VAL);
    return n;
}

}  // namespace orvalis::json
