#pragma once

// ASCII rules for protocol texts (schemes, hosts, header names, hex digits,
// key words, ids): only A-Z and a-z are folded, and only A-Z, a-z and 0-9
// are letters or digits, whatever the locale; every other byte, UTF-8
// included, is compared as it is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvalis::core {

constexpr bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr bool ascii_alnum(char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Reads the plain decimal digits at `at` in `text` into `out`, moving `at`
// past them: at least one digit, no leading zero but in "0", within 64
// bits. A sign, a fraction or an exponent is for the caller's next token
// to refuse. False (with `at` anywhere) when there is no such number.
constexpr bool read_plain_u64(std::string_view text, std::size_t& at, std::uint64_t& out) {
    const std::size_t begin = at;
    std::uint64_t n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        const auto d = static_cast<std::uint64_t>(text[at] - '0');
        if (n > (UINT64_MAX - d) / 10) return false;
        n = n * 10 + d;
        ++at;
    }
    const std::size_t len = at - begin;
    if (len == 0 || (len > 1 && text[begin] == '0')) return false;
    out = n;
    return true;
}

}  // namespace orvalis::core
