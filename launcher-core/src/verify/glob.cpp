#include "verify/glob.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace orvalis::core {

namespace {

using Inst = Glob::Inst;
using Op = Inst::Op;

constexpr char32_t kReplacement = 0xFFFD;

// One open "{...}" while compiling: the split that leads to its current
// alternative, the jumps from the finished alternatives to its end, and
// whether the group began a path component (its alternatives do too).
struct Group {
    std::uint32_t split = 0;
    std::vector<std::uint32_t> jumps;
    bool at_component_start = false;
};

class Compiler {
public:
    explicit Compiler(std::u32string p) : p_(std::move(p)) {}

    // The fault's description, or empty.
    std::string run(std::vector<Inst>& program, std::vector<std::pair<char32_t, char32_t>>& ranges);

private:
    std::uint32_t emit(Inst i) {
        prog_->push_back(i);
        return static_cast<std::uint32_t>(prog_->size() - 1);
    }
    std::uint32_t here() const { return static_cast<std::uint32_t>(prog_->size()); }
    void star();
    void any_dirs();
    bool char_class();

    std::u32string p_;
    std::size_t i_ = 0;
    std::vector<Inst>* prog_ = nullptr;
    std::vector<std::pair<char32_t, char32_t>>* ranges_ = nullptr;
};

// Any run of characters: a loop that either takes one more character or goes on.
void Compiler::star() {
    const auto loop = emit({Op::Split, 0, 0, 0});
    emit({Op::Any});
    emit({Op::Jmp, 0, loop, 0});
    (*prog_)[loop].x = loop + 1;
    (*prog_)[loop].y = here();
}

// Zero components, or any run that ends with "/".
void Compiler::any_dirs() {
    const auto skip = emit({Op::Split, 0, 0, 0});
    const auto loop = emit({Op::Split, 0, 0, 0});
    emit({Op::Any});
    emit({Op::Jmp, 0, loop, 0});
    const auto slash = emit({Op::Char, U'/'});
    (*prog_)[loop].x = loop + 1;
    (*prog_)[loop].y = slash;
    (*prog_)[skip].x = here();
    (*prog_)[skip].y = loop;
}

// At "[": reads the class up to its "]" and emits it; false when it is unclosed.
bool Compiler::char_class() {
    std::size_t j = i_ + 1;
    bool negated = false;
    if (j < p_.size() && p_[j] == U'!') {
        negated = true;
        ++j;
    }
    const auto first = static_cast<std::uint32_t>(ranges_->size());
    bool leading = true;  // a "]" at the start is a member
    while (j < p_.size() && (p_[j] != U']' || leading)) {
        leading = false;
        char32_t lo = p_[j];
        char32_t hi = lo;
        if (j + 2 < p_.size() && p_[j + 1] == U'-' && p_[j + 2] != U']') {
            hi = p_[j + 2];
            j += 2;
        }
        ranges_->emplace_back(lo, hi);  // a reversed range holds nothing
        ++j;
    }
    if (j >= p_.size()) return false;
    emit({negated ? Op::NotClass : Op::Class, 0, first, static_cast<std::uint32_t>(ranges_->size()) - first});
    i_ = j + 1;
    return true;
}

std::string Compiler::run(std::vector<Inst>& program, std::vector<std::pair<char32_t, char32_t>>& ranges) {
    prog_ = &program;
    ranges_ = &ranges;
    std::vector<Group> groups;
    bool at_start = true;  // at the first character of a path component
    while (i_ < p_.size()) {
        const char32_t c = p_[i_];
        if (c == U'*') {
            std::size_t j = i_;
            while (j < p_.size() && p_[j] == U'*') ++j;
            if (j - i_ >= 2 && at_start && j < p_.size() && p_[j] == U'/') {
                any_dirs();
                i_ = j + 1;
                at_start = true;
                continue;
            }
            star();
            i_ = j;
            at_start = false;
            continue;
        }
        if (c == U'?') {
            emit({Op::Any});
            at_start = false;
            ++i_;
            continue;
        }
        if (c == U'[') {
            if (!char_class()) return "unclosed character class; missing ']'";
            at_start = false;
            continue;
        }
        if (c == U'{') {
            const auto split = emit({Op::Split, 0, 0, 0});
            program[split].x = split + 1;
            groups.push_back({split, {}, at_start});
            ++i_;
            continue;
        }
        if (c == U',' && !groups.empty()) {
            Group& g = groups.back();
            g.jumps.push_back(emit({Op::Jmp}));
            const auto split = emit({Op::Split, 0, 0, 0});
            program[split].x = split + 1;
            program[g.split].y = split;
            g.split = split;
            at_start = g.at_component_start;
            ++i_;
            continue;
        }
        if (c == U'}' && !groups.empty()) {
            Group g = std::move(groups.back());
            groups.pop_back();
            g.jumps.push_back(emit({Op::Jmp}));
            program[g.split].y = emit({Op::Fail});
            for (auto j : g.jumps) program[j].x = here();
            at_start = false;
            ++i_;
            continue;
        }
        emit({Op::Char, c});
        at_start = c == U'/';
        ++i_;
    }
    if (!groups.empty()) return "unclosed alternate group; missing '}'";
    emit({Op::Match});
    return {};
}

// Adds the thread at `start` and every thread its jumps and splits lead to,
// each instruction once per step.
void add_thread(const std::vector<Inst>& prog, std::vector<std::uint32_t>& list, std::vector<std::uint32_t>& mark,
                std::uint32_t gen, std::vector<std::uint32_t>& stack, std::uint32_t start) {
    stack.clear();
    stack.push_back(start);
    while (!stack.empty()) {
        const auto pc = stack.back();
        stack.pop_back();
        if (mark[pc] == gen) continue;
        mark[pc] = gen;
        const Inst& in = prog[pc];
        switch (in.op) {
            case Op::Jmp: stack.push_back(in.x); break;
            case Op::Split:
                stack.push_back(in.y);
                stack.push_back(in.x);
                break;
            case Op::Fail: break;
            default: list.push_back(pc);
        }
    }
}

bool in_class(const std::vector<std::pair<char32_t, char32_t>>& ranges, const Inst& in, char32_t c) {
    for (std::uint32_t k = in.x; k < in.x + in.y; ++k) {
        if (c >= ranges[k].first && c <= ranges[k].second) return true;
    }
    return false;
}

// What every match begins and ends with, read off the compiled program: the
// characters the pattern leaves no choice about, from its start and from its
// end, as far as they go without a wildcard or a class. A path that begins
// or ends with none of them is answered without running the program.
// A pattern with more than kMostLiterals heads (or tails) has them cut
// shorter until they fit: a cut head or tail still holds, it tells less.
constexpr std::size_t kMostLiterals = 16;     // heads, or tails, of one pattern
constexpr std::size_t kLongestLiteral = 48;   // code points
constexpr std::size_t kLargestProgram = 512;  // instructions; a larger pattern is always run

bool consumes(Op op) { return op == Op::Char || op == Op::Any || op == Op::Class || op == Op::NotClass; }

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// `text` in UTF-8, in the order given or from its end.
std::string utf8(std::u32string_view text, bool reversed) {
    std::string out;
    if (reversed) {
        for (auto it = text.rbegin(); it != text.rend(); ++it) append_utf8(out, *it);
    } else {
        for (char32_t c : text) append_utf8(out, c);
    }
    return out;
}

class Analysis {
public:
    explicit Analysis(const std::vector<Inst>& prog);
    // At most `longest` code points each; false when there are too many to list.
    bool heads(std::vector<Glob::Head>& out, std::size_t longest);
    bool tails(std::vector<std::string>& out, std::size_t longest);

private:
    using Set = std::vector<std::uint32_t>;  // consuming instructions and Match, ascending
    Set closure(std::uint32_t start) const;
    bool has_match(const Set& s) const {
        return std::any_of(s.begin(), s.end(), [&](std::uint32_t pc) { return prog_[pc].op == Op::Match; });
    }
    bool universal(const Set& s) const;
    bool walk_heads(const Set& s, std::u32string& text, std::vector<Glob::Head>& out) const;
    bool walk_tails(const Set& s, std::u32string& text, std::vector<std::string>& out) const;

    std::size_t longest_ = kLongestLiteral;
    const std::vector<Inst>& prog_;
    Set start_;                // what the program begins in
    std::vector<Set> after_;   // for a consuming instruction: what follows it
    std::vector<Set> before_;  // for a consuming instruction: the consuming ones it can follow
};

Analysis::Analysis(const std::vector<Inst>& prog) : prog_(prog), after_(prog.size()), before_(prog.size()) {
    start_ = closure(0);
    for (std::uint32_t pc = 0; pc < prog.size(); ++pc)
        if (consumes(prog[pc].op)) after_[pc] = closure(pc + 1);
    for (std::uint32_t pc = 0; pc < prog.size(); ++pc)
        for (auto next : after_[pc])
            if (consumes(prog[next].op)) before_[next].push_back(pc);
}

Analysis::Set Analysis::closure(std::uint32_t start) const {
    Set out;
    std::vector<bool> seen(prog_.size(), false);
    std::vector<std::uint32_t> stack{start};
    while (!stack.empty()) {
        const auto pc = stack.back();
        stack.pop_back();
        if (pc >= prog_.size() || seen[pc]) continue;
        seen[pc] = true;
        const Inst& in = prog_[pc];
        if (in.op == Op::Jmp) {
            stack.push_back(in.x);
        } else if (in.op == Op::Split) {
            stack.push_back(in.y);
            stack.push_back(in.x);
        } else if (in.op != Op::Fail) {
            out.push_back(pc);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Whether every path from `s` on matches: it may end here, and it holds a
// wildcard that comes back to itself and to the end after any character.
bool Analysis::universal(const Set& s) const {
    if (!has_match(s)) return false;
    return std::any_of(s.begin(), s.end(), [&](std::uint32_t pc) {
        if (prog_[pc].op != Op::Any) return false;
        const Set& next = after_[pc];
        return std::binary_search(next.begin(), next.end(), pc) && has_match(next);
    });
}

bool Analysis::heads(std::vector<Glob::Head>& out, std::size_t longest) {
    longest_ = longest;
    std::u32string text;
    return walk_heads(start_, text, out);
}

// The program's states after `text`, read through literal characters only:
// where a wildcard or a class is met (or the text grows too long) the text
// so far is a head; where the program may end, the text is a match.
bool Analysis::walk_heads(const Set& s, std::u32string& text, std::vector<Glob::Head>& out) const {
    using Kind = Glob::Head::Kind;
    const bool open = std::any_of(s.begin(), s.end(),
                                  [&](std::uint32_t pc) { return consumes(prog_[pc].op) && prog_[pc].op != Op::Char; });
    if (open || text.size() >= longest_) {
        out.push_back({utf8(text, false), open && universal(s) ? Kind::Whole : Kind::Open});
        return out.size() <= kMostLiterals;
    }
    if (has_match(s)) out.push_back({utf8(text, false), Kind::Exact});
    for (std::size_t i = 0; i < s.size(); ++i) {
        const Inst& in = prog_[s[i]];
        if (in.op != Op::Char) continue;
        const auto same = [&](std::uint32_t pc) { return prog_[pc].op == Op::Char && prog_[pc].c == in.c; };
        if (std::any_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i), same)) continue;  // met already
        // An ill-formed byte of a path reads as U+FFFD, which its bytes cannot show.
        if (in.c == kReplacement) {
            out.push_back({utf8(text, false), Kind::Open});
            if (out.size() > kMostLiterals) return false;
            continue;
        }
        Set next;
        for (std::size_t j = i; j < s.size(); ++j)
            if (same(s[j])) next.insert(next.end(), after_[s[j]].begin(), after_[s[j]].end());
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        if (next.empty()) continue;
        text.push_back(in.c);
        if (!walk_heads(next, text, out)) return false;
        text.pop_back();
    }
    return out.size() <= kMostLiterals;
}

bool Analysis::tails(std::vector<std::string>& out, std::size_t longest) {
    longest_ = longest;
    // The empty path matches: every path ends with the empty tail.
    if (has_match(start_)) return false;
    Set last;
    for (std::uint32_t pc = 0; pc < prog_.size(); ++pc)
        if (consumes(prog_[pc].op) && has_match(after_[pc])) last.push_back(pc);
    std::u32string text;
    return walk_tails(last, text, out);
}

// The same from the end: `s` are the instructions that may have read the
// character before `text` (which is kept last character first).
bool Analysis::walk_tails(const Set& s, std::u32string& text, std::vector<std::string>& out) const {
    const bool open = std::any_of(s.begin(), s.end(), [&](std::uint32_t pc) { return prog_[pc].op != Op::Char; });
    if (open || text.size() >= longest_) {
        out.push_back(utf8(text, true));
        return out.size() <= kMostLiterals;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t c = prog_[s[i]].c;
        const auto same = [&](std::uint32_t pc) { return prog_[pc].c == c; };
        if (std::any_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i), same)) continue;
        if (c == kReplacement) {
            out.push_back(utf8(text, true));
            if (out.size() > kMostLiterals) return false;
            continue;
        }
        text.push_back(c);
        Set before;
        bool first = false;  // the character may be the path's first
        for (std::size_t j = i; j < s.size(); ++j) {
            if (!same(s[j])) continue;
            first = first || std::binary_search(start_.begin(), start_.end(), s[j]);
            before.insert(before.end(), before_[s[j]].begin(), before_[s[j]].end());
        }
        if (first) {
            out.push_back(utf8(text, true));
            if (out.size() > kMostLiterals) return false;
        } else if (!before.empty()) {
            std::sort(before.begin(), before.end());
            before.erase(std::unique(before.begin(), before.end()), before.end());
            if (!walk_tails(before, text, out)) return false;
        }
        text.pop_back();
    }
    return out.size() <= kMostLiterals;
}

// Byte by byte, a "\\" of the path read as "/" when asked: the literals hold
// no "\\" (the pattern's are "/"), and no byte of a longer UTF-8 sequence is
// either.
bool same_bytes(std::string_view path, std::string_view literal, bool backslash_is_slash) {
    if (!backslash_is_slash) return path == literal;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i] == '\\' ? '/' : path[i];
        if (c != literal[i]) return false;
    }
    return true;
}

}  // namespace

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    decode_utf8_into(s, out);
    return out;
}

void decode_utf8_into(std::string_view s, std::u32string& out) {
    out.clear();
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        std::size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
        if (b >= 0xF5) len = 0;
        char32_t cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cb & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are ill-formed.
        if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                   (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
            ok = false;
        }
        if (!ok) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
}

std::expected<Glob, CoreError> Glob::compile(std::string_view pattern) {
    std::u32string p = decode_utf8(pattern);
    for (auto& c : p) {
        if (c == U'\\') c = U'/';
    }
    Glob g;
    g.pattern_ = std::string(pattern);
    g.everything_ = !p.empty() && p.find_first_not_of(U'*') == std::u32string::npos;
    Compiler compiler(std::move(p));
    if (auto fault = compiler.run(g.program_, g.ranges_); !fault.empty())
        return failure(fmt::format("error parsing glob '{}': {}", pattern, fault));
    g.analyse();
    return g;
}

void Glob::analyse() {
    if (everything_ || program_.size() > kLargestProgram) return;
    Analysis a(program_);
    for (std::size_t longest = kLongestLiteral; longest > 0 && !heads_known_; longest /= 2) {
        heads_.clear();
        heads_known_ = a.heads(heads_, longest);
    }
    if (!heads_known_) heads_.clear();
    for (std::size_t longest = kLongestLiteral; longest > 0 && !tails_known_; longest /= 2) {
        tails_.clear();
        tails_known_ = a.tails(tails_, longest);
    }
    if (!tails_known_) tails_.clear();
}

std::optional<bool> Glob::quick_answer(std::string_view path, bool backslash_is_slash) const {
    if (everything_) return true;
    const auto begins = [&](std::string_view lit) {
        return path.size() >= lit.size() && same_bytes(path.substr(0, lit.size()), lit, backslash_is_slash);
    };
    if (heads_known_) {
        bool maybe = false;
        for (const Head& h : heads_) {
            switch (h.kind) {
                case Head::Kind::Exact:
                    if (path.size() == h.text.size() && same_bytes(path, h.text, backslash_is_slash)) return true;
                    break;
                case Head::Kind::Whole:
                    if (begins(h.text)) return true;
                    break;
                case Head::Kind::Open: maybe = maybe || begins(h.text); break;
            }
        }
        if (!maybe) return false;
    }
    if (tails_known_) {
        const bool ends = std::any_of(tails_.begin(), tails_.end(), [&](const std::string& lit) {
            return path.size() >= lit.size() &&
                   same_bytes(path.substr(path.size() - lit.size()), lit, backslash_is_slash);
        });
        if (!ends) return false;
    }
    return std::nullopt;
}

bool Glob::matches(std::string_view path) const {
    if (auto quick = quick_answer(path, false)) return *quick;
    return matches(decode_utf8(path));
}

bool Glob::matches(std::u32string_view path) const {
    if (everything_) return true;
    const auto n = program_.size();
    thread_local std::vector<std::uint32_t> current, next, mark, stack;
    current.clear();
    next.clear();
    mark.assign(n, 0);
    std::uint32_t gen = 1;
    add_thread(program_, current, mark, gen, stack, 0);
    for (char32_t c : path) {
        if (current.empty()) return false;
        ++gen;
        next.clear();
        for (auto pc : current) {
            const Inst& in = program_[pc];
            bool step = false;
            switch (in.op) {
                case Op::Char: step = in.c == c; break;
                case Op::Any: step = true; break;
                case Op::Class: step = in_class(ranges_, in, c); break;
                case Op::NotClass: step = !in_class(ranges_, in, c); break;
                default: break;
            }
            if (step) add_thread(program_, next, mark, gen, stack, pc + 1);
        }
        std::swap(current, next);
    }
    for (auto pc : current) {
        if (program_[pc].op == Op::Match) return true;
    }
    return false;
}

}  // namespace orvalis::core
