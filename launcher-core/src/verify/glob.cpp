#include "verify/glob.hpp"

#include <fmt/format.h>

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
    return g;
}

bool Glob::matches(std::string_view path) const { return everything_ || matches(decode_utf8(path)); }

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
