/*
 * Checks, repairs, trims and splits UTF-8 directly on its bytes, without decoding code points.
 * Validation and lossy repair both advance by what sequence_length reports: a whole sequence, or
 * the length of the faulty part. Trimming and splitting share two probes that measure one
 * white-space character at either end. Their results are views into the caller's text, which must
 * outlive them.
 */
#include "text/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvalis::core {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when the bytes
// there are ill-formed; `*bad` receives the length of the maximal ill-formed
// subpart (at least 1) in that case.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* bad) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t need;
    // These bounds apply to the second byte only and shut out what the lead byte alone can't: E0
    // 80 80 is overlong (80 < A0), and ED A0 80 would be a surrogate (A0 > 9F).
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
        if (i + k >= s.size()) {
            *bad = k;
            return 0;
        }
        unsigned char b = byte(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        // The offending byte isn't counted in `*bad`, so the caller looks at it afresh: E2 41
        // reports 1, and the "A" survives.
        if (b < l || b > h) {
            *bad = k;
            return 0;
        }
    }
    return need + 1;
}

constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t leading_space(std::string_view s) {
    if (!s.empty() && is_ascii_space(s.front())) return 1;
    for (auto w : kWideSpaces)
        if (s.starts_with(w)) return w.size();
    return 0;
}

// Each table entry starts with a lead byte, so a match here can't be the tail of a longer
// well-formed character.
std::size_t trailing_space(std::string_view s) {
    if (!s.empty() && is_ascii_space(s.back())) return 1;
    for (auto w : kWideSpaces)
        if (s.ends_with(w)) return w.size();
    return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
    while (std::size_t n = leading_space(s)) s.remove_prefix(n);
    while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
    return s;
}

std::vector<std::string_view> split_unicode_space(std::string_view s) {
    std::vector<std::string_view> pieces;
    while (true) {
        while (std::size_t n = leading_space(s)) s.remove_prefix(n);
        if (s.empty()) return pieces;
        // `end` moves by bytes, yet ends at 1 or more: no space is left at the front, so each
        // round takes a non-empty piece.
        std::size_t end = 0;
        while (end < s.size() && leading_space(s.substr(end)) == 0) ++end;
        pieces.push_back(s.substr(0, end));
        s.remove_prefix(end);
    }
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Most text is ASCII: eight bytes at a time while none has its high bit.
        while (bytes.size() - i >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        // The block loop may use up the text exactly; without this check the next line would read
        // past its end.
        if (i == bytes.size()) break;
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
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
            // `bad` is at least 1, so the loop always advances.
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool has_control_character(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return true;
        // The mask accepts 80 to 9F only: C2 A0, the no-break space, gives A0 and passes as text.
        if (c == 0xc2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xe0) == 0x80) return true;
    }
    return false;
}

}  // namespace orvalis::core
