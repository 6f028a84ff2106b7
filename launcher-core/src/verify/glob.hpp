#pragma once

// The path patterns of the sync rules. A pattern matches a whole path,
// case-sensitively, character by character (UTF-8 decoded):
//
//   *        any run of characters, "/" included
//   ?        any one character, "/" included
//   **/      as a whole leading or inner component: zero or more components
//            ("**/x" matches "x" and "a/b/x"; "a/**/b" matches "a/b")
//   [a-z]    a class of characters and ranges; [!...] its complement; a "]"
//            right after "[" or "[!" is a member
//   {a,b}    alternatives, which may hold any of the above and nest
//   \        the separator "/", not an escape
//
// An unclosed "[" or "{" is the only fault.

#include "errors/errors.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

class Glob {
public:
    // The description of the fault for a pattern that cannot be compiled.
    static std::expected<Glob, CoreError> compile(std::string_view pattern);

    // `path` as it stands: no separator is rewritten.
    bool matches(std::string_view path) const;
    // The same for a path already decoded to code points.
    bool matches(std::u32string_view path) const;

    const std::string& pattern() const { return pattern_; }
    // Whether every path matches (a pattern of stars alone).
    bool matches_everything() const { return everything_; }

    // One step of the compiled pattern, run as a set of threads over the
    // path (every character is looked at once, whatever the pattern).
    struct Inst {
        enum class Op : std::uint8_t { Char, Any, Class, NotClass, Split, Jmp, Fail, Match };
        Op op = Op::Match;
        char32_t c = 0;       // Char
        std::uint32_t x = 0;  // Split, Jmp: target; Class: first range
        std::uint32_t y = 0;  // Split: second target; Class: number of ranges
    };

private:
    Glob() = default;
    std::string pattern_;
    bool everything_ = false;  // only stars: every path matches
    std::vector<Inst> program_;
    std::vector<std::pair<char32_t, char32_t>> ranges_;  // the classes' members as ranges
};

// Code points of UTF-8 text; an ill-formed byte is U+FFFD.
std::u32string decode_utf8(std::string_view text);
// The same into `out`, which is emptied first: a caller that decodes one
// path after another keeps one buffer.
void decode_utf8_into(std::string_view text, std::u32string& out);

}  // namespace orvalis::core
