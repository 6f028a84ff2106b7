#pragma once

// Parsing and serialising absolute URLs by the WHATWG URL Standard (the basic
// URL parser without a base URL or state override), for texts the launcher
// must judge the way a browser does: deep links handed over by the desktop.
//
// Internationalised domain names are refused: a special URL's host must be
// ASCII once percent-decoded (opaque hosts of other schemes may hold any
// text, percent-encoded).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

struct Url {
    std::string scheme;  // lowercase, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;    // serialised: a domain, "1.2.3.4", "[::1]", an opaque host, or ""
    std::optional<std::uint16_t> port;  // none: absent or the scheme's default
    // An opaque path (a URL like "mailto:x") is one string; every other path
    // is a list of segments.
    bool opaque_path = false;
    std::string opaque;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    // The URL serialiser (fragment included).
    std::string href() const;
};

// None when the input is not a valid absolute URL.
std::optional<Url> parse_url(std::string_view input);

}  // namespace orvalis::core
