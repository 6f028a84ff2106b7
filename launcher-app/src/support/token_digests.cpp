/*
 * Turns a token into a line of its length and keyed hash, and recognises a text later by building
 * its line the same way and looking it up in the set of accepted lines.
 */
#include "support/token_digests.hpp"

#include "crypto/hash.hpp"
#include "text/hex.hpp"

#include <fmt/format.h>

#include <charconv>

namespace orvalis::app {

std::string TokenDigests::entry(std::string_view token) const {
    const auto mac = core::hmac_sha256(key_, token);
    return fmt::format("{} {}", token.size(), core::hex_encode(mac));
}

bool TokenDigests::add_entry(std::string_view line) {
    if (!keyed_) return false;
    const std::size_t space = line.find(' ');
    // 64 hex digits are the 32 bytes of an HMAC-SHA-256.
    if (space == std::string_view::npos || line.size() - space - 1 != 64) return false;
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + space, length);
    if (ec != std::errc() || end != line.data() + space || length == 0) return false;
    for (char c : line.substr(space + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    lengths_.insert(length);
    entries_.emplace(line);
    return true;
}

bool TokenDigests::matches(std::string_view text) const {
    // A size no entry has is turned away before the costlier HMAC.
    if (entries_.empty() || !lengths_.contains(text.size())) return false;
    return entries_.contains(entry(text));
}

}  // namespace orvalis::app
