/*
 * Both public functions walk the bytes through sequence_length, which either measures a
 * well-formed sequence or tells how many bytes are bad. Validation stops at the first failure; the
 * lossy form writes U+FFFD, skips the bad bytes and goes on.
 */
#include "state/utf8.hpp"

#include <cstddef>

namespace orvalis::app {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when the bytes
// there are ill-formed; `*bad` receives the length of the maximal ill-formed
// subpart (at least 1) in that case.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* bad) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t need;
    // Only the second byte's range depends on the lead byte: E0 80 would be overlong, ED A0 a
    // surrogate, F4 90 above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Input that ends early: E2 82 at the end gives k = 2, so both bytes become one U+FFFD.
        if (i + k >= s.size()) {
            *bad = k;
            return 0;
        }
        unsigned char b = byte(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        // The offending byte is not counted, since it may start the next sequence: E2 41 gives 1,
        // and the 41 is kept as "A".
        if (b < l || b > h) {
            *bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        std::size_t n = sequence_length(bytes, i, &bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        std::size_t n = sequence_length(bytes, i, &bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace orvalis::app
