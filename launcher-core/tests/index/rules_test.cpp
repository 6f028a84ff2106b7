/*
 * Checks which rule lists admit a platform and which entry names a natives exclude list covers.
 * The rule tests hand the platform descriptor in as an argument, so the verdict does not depend on
 * the machine that runs them. The exclude test sets one list against many entry names.
 */
#include "index/rules.hpp"

#include <gtest/gtest.h>

namespace orvalis::core {
namespace {

Rule allow(std::optional<OsRule> os = std::nullopt) { return {RuleAction::Allow, std::move(os)}; }
Rule disallow(std::optional<OsRule> os = std::nullopt) { return {RuleAction::Disallow, std::move(os)}; }
OsRule os_name(std::string n) { return {std::move(n), std::nullopt}; }
OsRule os_arch(std::string a) { return {std::nullopt, std::move(a)}; }

TEST(Rules, WindowsTable) {
    struct Case {
        const char* what;
        std::vector<Rule> rules;
        bool applies;
    };
    // An empty list allows, but a non-empty list in which nothing matches denies. Otherwise the
    // last match decides: allow() followed by a disallow for windows gives false here, while the
    // same pair with osx stays true.
    const Case cases[] = {
        {"empty list", {}, true},
        {"disallow alone", {disallow()}, false},
        {"allow windows", {allow(os_name("windows"))}, true},
        {"later matching rule wins", {allow(), disallow(os_name("windows"))}, false},
        {"no rule matches", {allow(os_name("linux"))}, false},
        {"name compares with case", {allow(os_name("Windows"))}, false},
        {"arch x86 does not match", {allow(os_arch("x86"))}, false},
        {"arch x64 matches", {allow(os_arch("x64"))}, true},
        {"empty os matches", {allow(OsRule{})}, true},
        {"both must match", {allow(OsRule{"windows", "x86"})}, false},
        {"allow then disallow elsewhere", {allow(), disallow(os_name("osx"))}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(rules_allow(c.rules, windows_x64()), c.applies) << c.what;
}

TEST(Rules, ThePlatformDescriptorDecides) {
    const std::vector<Rule> rules{allow(os_name("linux"))};
    EXPECT_TRUE(rules_allow(rules, linux_x64()));
    EXPECT_FALSE(rules_allow(rules, windows_x64()));
}

TEST(Natives, ExcludedEntriesMatchTheItemOrLieBelowIt) {
    // Trailing slashes on an item carry no meaning, so "a//" covers both a and a/b. A match must
    // end at a separator, and a backslash counts as one: META-INF\x\y.txt is excluded, META-INFO/a
    // is not.
    const Natives natives{"natives-windows", {"META-INF/", "docs", "a//"}};
    struct Case {
        const char* entry;
        bool excluded;
    };
    const Case cases[] = {
        {"META-INF", true},
        {"META-INF/MANIFEST.MF", true},
        {"META-INF\\x\\y.txt", true},
        {"META-INFO/a", false},
        {"docs", true},
        {"docs/readme", true},
        {"docsx", false},
        {"a", true},
        {"a/b", true},
        {"lwjgl.dll", false},
        {"x/META-INF/a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(native_entry_excluded(c.entry, natives), c.excluded) << c.entry;
    EXPECT_FALSE(native_entry_excluded("anything", Natives{"c", {}}));
}

}  // namespace
}  // namespace orvalis::core
