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
#include <optional>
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
    // The same for a path already decoded to code points: the pattern run
    // over it, character by character.
    bool matches(std::u32string_view path) const;
    // The answer for the UTF-8 `path` (with `backslash_is_slash`, every "\"
    // in it read as "/") where the literal text that every match begins or
    // ends with decides it, compared byte by byte; none where only running
    // the pattern over the path can tell. Most paths a rule does not cover
    // are answered here.
    std::optional<bool> quick_answer(std::string_view path, bool backslash_is_slash) const;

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

    // Literal text the matches begin with (UTF-8), and what it tells.
    struct Head {
        enum class Kind : std::uint8_t {
            Exact,  // the path equal to it matches
            Whole,  // every path that begins with it matches
            Open,   // a path that begins with it may match
        };
        std::string text;
        Kind kind = Kind::Open;
    };

private:
    Glob() = default;
    void analyse();

    std::string pattern_;
    bool everything_ = false;  // only stars: every path matches
    std::vector<Inst> program_;
    std::vector<std::pair<char32_t, char32_t>> ranges_;  // the classes' members as ranges
    // Every match begins with one of the heads and ends with one of the
    // tails (UTF-8 without U+FFFD), where the pattern lets them be listed.
    bool heads_known_ = false;
    bool tails_known_ = false;
    std::vector<Head> heads_;
    std::vector<std::string> tails_;
};

// Code points of UTF-8 text; an ill-formed byte is U+FFFD.
std::u32string decode_utf8(std::string_view text);
// The same into `out`, which is emptied first: a caller that decodes one
// path after another keeps one buffer.
void decode_utf8_into(std::string_view text, std::u32string& out);

}  // namespace orvalis::core
