#include "verify/glob.hpp"

#include "testing/core_error.hpp"

#include <gtest/gtest.h>

#include <string>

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
