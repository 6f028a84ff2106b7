#pragma once

// Percent-encoding ("%2F"): every URL, URL path and path segment the
// launcher builds escapes its bytes here, each caller with its own set of
// bytes to escape, and every one it reads is decoded here. The digits
// written are uppercase, as RFC 3986 recommends.

#include "text/hex.hpp"

#include <string>
#include <string_view>

namespace orvalis::core {

// Appends "%XX" for the byte `b`.
inline void append_percent_escape(std::string& out, unsigned char b) {
    static constexpr char kUpperHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kUpperHex[b >> 4]);
    out.push_back(kUpperHex[b & 0xF]);
}

// Appends `c`, escaped when `escaped(byte)` says so.
template <class Escaped>
void append_percent_encoded(std::string& out, char c, Escaped&& escaped) {
    const auto b = static_cast<unsigned char>(c);
    if (escaped(b)) {
        append_percent_escape(out, b);
    } else {
        out.push_back(c);
    }
}

// `text` with every byte for which `escaped(byte)` holds percent-encoded.
template <class Escaped>
std::string percent_encode(std::string_view text, Escaped&& escaped) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) append_percent_encoded(out, c, escaped);
    return out;
}

// `text` with each "%XX" of two hex digits (either case) decoded; a "%"
// without two digits after it stays as it is.
inline std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int hi = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
        if (lo >= 0) {
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace orvalis::core
