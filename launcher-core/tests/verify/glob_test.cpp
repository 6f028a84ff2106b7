#include "verify/glob.hpp"

#include "testing/core_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

TEST(Glob, MatchTable) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    };
    const Case cases[] = {
        // the whole path, case-sensitive
        {"options.txt", "options.txt", true},
        {"options.txt", "config/options.txt", false},
        {"options.txt", "options.txt.bak", false},
        {"options", "options.txt", false},
        {"Options.txt", "options.txt", false},
        {"Mods/**", "mods/a.jar", false},
        {"", "", true},
        {"", "a", false},
        // * and ? cross "/"
        {"mods/*", "mods/a/b.jar", true},
        {"mods/*", "mods/a.jar", true},
        {"mods/*", "mods/", true},
        {"mods/*", "mods", false},
        {"*.jar", "mods/deep/x.jar", true},
        {"*.jar", "x.jar.txt", false},
        {"a*b*c", "a/xb/yc", true},
        {"a*b*c", "acb", false},
        {"?", "/", true},
        {"a?c", "a/c", true},
        {"a?c", "ac", false},
        {"??", "я", false},
        {"?", "я", true},
        {"*", "", true},
        {"*", "anything/at/all", true},
        // ** leading: zero components too
        {"**/options.txt", "options.txt", true},
        {"**/options.txt", "a/b/options.txt", true},
        {"**/options.txt", "aoptions.txt", false},
        {"**/x.cfg", "x.cfg", true},
        {"**/**/x", "x", true},
        {"**/**/x", "a/b/x", true},
        // ** trailing: everything below a folder
        {"saves/**", "saves/world/level.dat", true},
        {"saves/**", "saves/a", true},
        {"saves/**", "saves", false},
        {"saves/**", "saves2/a", false},
        {"**", "", true},
        {"**", "a/b/c", true},
        // ** inner: a single "/" or any path between two components
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "ab", false},
        {"a/**/b", "a/xb", false},
        // ** that is not a whole component is a plain run
        {"a**", "a/b", true},
        {"**b", "a/b", true},
        {"a**/x", "ab/c/x", true},
        {"a**/x", "x", false},
        // character classes
        {"[a-z].txt", "q.txt", true},
        {"[a-z].txt", "Q.txt", false},
        {"[a-z].txt", "qq.txt", false},
        {"[!a-z].txt", "Q.txt", true},
        {"[!a-z].txt", "q.txt", false},
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[]]", "]", true},
        {"[!]]", "]", false},
        {"[!]]", "x", true},
        {"[a-]", "-", true},
        {"[-a]", "-", true},
        {"[z-a]", "m", false},
        {"[а-я]", "ж", true},
        {"x[/]y", "x/y", true},
        {"[!/]", "/", false},
        // alternatives
        {"{a,b}.txt", "a.txt", true},
        {"{a,b}.txt", "b.txt", true},
        {"{a,b}.txt", "c.txt", false},
        {"{a,b}.txt", "ab.txt", false},
        {"mods/{*.jar,*.zip}", "mods/x/y.zip", true},
        {"{config,mods}/**", "config/a.toml", true},
        {"{a,}b", "b", true},
        {"{a,}b", "ab", true},
        {"{}", "", true},
        {"{a,{b,c}d}", "cd", true},
        {"{a,{b,c}d}", "c", false},
        {"{[ab],c}x", "bx", true},
        {"{**/,}options.txt", "a/options.txt", true},
        {"{**/,}options.txt", "options.txt", true},
        // "}" and "," outside a group are plain characters
        {"a}b", "a}b", true},
        {"a,b", "a,b", true},
        {"]", "]", true},
        // "\" stands for "/"
        {"config\\options.txt", "config/options.txt", true},
        {"**\\x.cfg", "x.cfg", true},
        {"mods\\*", "mods/a/b", true},
        {"a\\b", "a\\b", false},
        // many stars stay cheap
        {"*a*a*a*a*a*a*a*a*b",
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto& c : cases) {
        auto g = Glob::compile(c.pattern);
        ASSERT_TRUE(g) << c.pattern << ": " << g.error();
        EXPECT_EQ(g->matches(std::string_view(c.path)), c.match) << "pattern " << c.pattern << " path " << c.path;
    }
}

// The program's own answer for `path`, decoded (and with "\\" read as "/" when asked).
bool run_program(const Glob& g, std::string_view path, bool backslash_is_slash) {
    std::u32string text = decode_utf8(path);
    if (backslash_is_slash)
        for (auto& c : text)
            if (c == U'\\') c = U'/';
    return g.matches(std::u32string_view(text));
}

TEST(Glob, TheQuickAnswerIsTheProgramsWherever) {
    // Components of the paths tried: folders and names the rules name, other
    // cases, UTF-8, bidi controls, ill-formed bytes, a real U+FFFD and the
    // pattern's own special characters.
    const std::vector<std::string> parts = {"",
                                            "a",
                                            "b",
                                            "ab",
                                            "x",
                                            "config",
                                            "mods",
                                            "Mods",
                                            "MODS",
                                            "saves",
                                            "saves2",
                                            "options.txt",
                                            "Options.TXT",
                                            "x.toml",
                                            "x.json",
                                            "x.jar",
                                            "x.JSON",
                                            "x.toml.bak",
                                            ".toml",
                                            "\u00e9",
                                            "\u044f",
                                            "\u0436",
                                            "\u20ac",
                                            "\u202e",
                                            "txt.\u202ejar",
                                            "\xff",
                                            "\xc3",
                                            "\xed\xa0\x80",
                                            "\xef\xbf\xbd",
                                            "]",
                                            "-",
                                            "{",
                                            "}",
                                            ",",
                                            "*",
                                            "?",
                                            "\\",
                                            "cd",
                                            "bx",
                                            "x.cfg",
                                            "level.dat",
                                            "q.txt",
                                            "aoptions.txt"};
    std::vector<std::string> paths;
    for (const auto& p : parts) paths.push_back(p);
    for (const auto& p : parts)
        for (const auto& q : parts) {
            paths.push_back(p + "/" + q);
            if (p.size() < 3) paths.push_back(p + "\\" + q);
        }
    const char* deep[] = {"config", "mods", "saves", "a", "\u044f", "x.toml", "x.jar", "\xff"};
    for (const char* p : deep)
        for (const char* q : deep)
            for (const char* r : deep) paths.push_back(std::string(p) + "/" + q + "/" + r);
    paths.push_back(std::string(60, 'a'));
    paths.push_back(std::string(60, 'a') + "b");

    const char* patterns[] = {"{config,mods}/**/*.{toml,json}",
                              "saves/**",
                              "options.txt",
                              "**",
                              "",
                              "*",
                              "?",
                              "**/*.json",
                              "*.{toml,json}",
                              "mods/*",
                              "mods/*.jar",
                              "mods/{*.jar,*.zip}",
                              "[Mm]ods/**",
                              "mods/[!x]*",
                              "*.ja[rR]",
                              "?.toml",
                              "x.toml*",
                              "*x.toml",
                              "**/options.txt",
                              "**/**/x",
                              "a/**/b",
                              "a**",
                              "**b",
                              "a**/x",
                              "{a,}b",
                              "{,a}b",
                              "{}",
                              "{a,a*}",
                              "a*{b,}",
                              "{a,{b,c}d}",
                              "{[ab],c}x",
                              "{**/,}options.txt",
                              "a}b",
                              "a,b",
                              "]",
                              "[]]",
                              "[!]]",
                              "[a-]",
                              "[z-a]",
                              "x[/]y",
                              "[!/]",
                              "\u044f/**",
                              "[\u0430-\u044f]",
                              "*\u202e*",
                              "txt.\u202ejar",
                              "\xff*",
                              "a\xff"
                              "b",
                              "*\xff",
                              "\xef\xbf\xbd",
                              "?\xef\xbf\xbd?",
                              "config\\options.txt",
                              "**\\x.cfg",
                              "mods\\*",
                              "a\\b",
                              "saves\\**",
                              "{a,b}{c,d}{e,f}{g,h}",
                              "{a,b}{c,d}{e,f}{g,h}{i,j}",
                              "*{a,b}{c,d}{e,f}{g,h}{i,j}",
                              "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                              "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa*",
                              "*aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                              "*a*a*a*b",
                              "{mods/**,saves}",
                              "saves/{**,x}",
                              "mods/**/",
                              "/**",
                              "**/"};
    std::size_t answered = 0, asked = 0;
    for (const char* pattern : patterns) {
        auto g = Glob::compile(pattern);
        ASSERT_TRUE(g) << pattern;
        for (const auto& path : paths) {
            for (const bool slash : {false, true}) {
                ++asked;
                const auto quick = g->quick_answer(path, slash);
                if (!quick) continue;
                ++answered;
                EXPECT_EQ(*quick, run_program(*g, path, slash))
                    << "pattern " << pattern << " path " << path << (slash ? " (\\ read as /)" : "");
            }
        }
    }
    // Not an empty agreement: most of them are answered.
    EXPECT_GT(answered * 2, asked) << answered << " of " << asked;
}

TEST(Glob, WhatTheQuickAnswerDecides) {
    struct Case {
        const char* pattern;
        const char* path;
        std::optional<bool> answer;
    };
    const Case cases[] = {
        // a rule without a literal start: its folders and its endings
        {"{config,mods}/**/*.{toml,json}", "mods/pack/mod.jar", false},
        {"{config,mods}/**/*.{toml,json}", "saves/r.toml", false},
        {"{config,mods}/**/*.{toml,json}", "mods/pack/a.toml", std::nullopt},
        {"**/*.json", "a/b.toml", false},
        {"**/*.json", "a/b.json", std::nullopt},
        // literal rules and folders
        {"options.txt", "options.txt", true},
        {"options.txt", "options.txt.bak", false},
        {"{a,b}.txt", "b.txt", true},
        {"saves/**", "saves/world/level.dat", true},
        {"saves/**", "saves", false},
        {"saves/**", "mods/saves/x", false},
        {"Mods/**", "mods/a.jar", false},
        // an ill-formed byte or a real U+FFFD is left to the program
        {"\xef\xbf\xbd", "\xff", std::nullopt},
        {"a\xff"
         "b",
         "a\xff"
         "b",
         std::nullopt},
        {"a\xff"
         "b",
         "ba", false},
        // too many heads to list: the tails still answer
        {"{a,b}{c,d}{e,f}{g,h}{i,j}", "acegk", false},
        {"{a,b}{c,d}{e,f}{g,h}{i,j}", "acegi", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto g = Glob::compile(c.pattern).value();
        EXPECT_EQ(g.quick_answer(c.path, false), c.answer) << c.pattern << " " << c.path;
    }
}

TEST(Glob, OnlyAnUnclosedClassOrGroupIsAFault) {
    struct Case {
        const char* pattern;
        const char* description;
    };
    const Case faults[] = {
        {"[a", "error parsing glob '[a': unclosed character class; missing ']'"},
        {"mods/[", "error parsing glob 'mods/[': unclosed character class; missing ']'"},
        {"[]", "error parsing glob '[]': unclosed character class; missing ']'"},
        {"[!]", "error parsing glob '[!]': unclosed character class; missing ']'"},
        {"{a,b", "error parsing glob '{a,b': unclosed alternate group; missing '}'"},
        {"{a,{b}", "error parsing glob '{a,{b}': unclosed alternate group; missing '}'"},
        {"{a,[b}", "error parsing glob '{a,[b}': unclosed character class; missing ']'"},
        {"x\\{", "error parsing glob 'x\\{': unclosed alternate group; missing '}'"},
    };
    for (const auto& c : faults) {
        auto g = Glob::compile(c.pattern);
        ASSERT_FALSE(g) << c.pattern;
        EXPECT_EQ(error_text(g.error()), c.description);
    }
    for (const char* fine : {"}", "a}", ",", "]", "[z-a]", "***", "a/**/", "/**", "\\", "[[]", "{,}", "\xff"}) {
        EXPECT_TRUE(Glob::compile(fine)) << fine;
    }
}

TEST(Glob, PathsAreDecodedAsUtf8) {
    EXPECT_EQ(decode_utf8("aé\xe2\x82\xac"), (std::u32string{U'a', U'é', U'€'}));
    // Each ill-formed byte is one replacement character: ?? matches two of them.
    EXPECT_EQ(decode_utf8("a\xff\xc3"), (std::u32string{U'a', 0xFFFD, 0xFFFD}));
    EXPECT_EQ(decode_utf8("\xed\xa0\x80"), (std::u32string{0xFFFD, 0xFFFD, 0xFFFD})) << "a surrogate";
    EXPECT_EQ(decode_utf8("\xc0\xaf"), (std::u32string{0xFFFD, 0xFFFD})) << "an overlong form";
    EXPECT_TRUE(Glob::compile("a??").value().matches(std::string_view("a\xff\xc3")));
}

}  // namespace
}  // namespace orvalis::core
