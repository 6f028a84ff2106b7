#pragma once

// Tokens remembered without being kept: each one as its length and its
// HMAC-SHA-256 under a key of this installation, so that a log can be
// searched for a token long after the launcher let go of it, and the list
// itself tells nobody a token.

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace orvalis::app {

class TokenDigests {
public:
    using Key = std::array<std::uint8_t, 32>;

    // Matches nothing and takes no entry.
    TokenDigests() = default;
    explicit TokenDigests(const Key& key) : key_(key), keyed_(true) {}

    // A token's entry: "<length> <64 lowercase hex digits>".
    std::string entry(std::string_view token) const;
    // Takes an entry as `entry` writes it; false for any other line.
    bool add_entry(std::string_view line);
    // Whether `text` is one of the remembered tokens.
    bool matches(std::string_view text) const;
    bool empty() const { return entries_.empty(); }

private:
    Key key_{};
    bool keyed_ = false;
    std::set<std::size_t> lengths_;
    std::set<std::string, std::less<>> entries_;
};

}  // namespace orvalis::app
