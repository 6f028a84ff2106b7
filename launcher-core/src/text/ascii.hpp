#pragma once

// ASCII rules for protocol texts (schemes, hosts, header names, hex digits,
// key words, ids): only A-Z and a-z are folded, and only A-Z, a-z and 0-9
// are letters or digits, whatever the locale; every other byte, UTF-8
// included, is compared as it is.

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

}  // namespace orvalis::core
