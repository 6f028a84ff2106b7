/*
 * Evaluates platform rules and native exclusions by plain byte comparison, with no state kept;
 * rules_allow puts each rule to rule_matches in list order.
 */
#include "index/rules.hpp"

#include <string>

namespace orvalis::core {

bool rule_matches(const Rule& rule, const PlatformId& platform) {
    if (!rule.os) return true;
    if (rule.os->name && *rule.os->name != platform.os) return false;
    if (rule.os->arch && *rule.os->arch != platform.arch) return false;
    return true;
}

bool rules_allow(std::span<const Rule> rules, const PlatformId& platform) {
    if (rules.empty()) return true;
    bool applies = false;
    for (const auto& rule : rules) {
        // A later match overwrites an earlier one: allow without os, then disallow for one os,
        // gives false there and true elsewhere.
        if (rule_matches(rule, platform)) applies = rule.action == RuleAction::Allow;
    }
    return applies;
}

bool native_entry_excluded(std::string_view entry, const Natives& natives) {
    std::string path(entry);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    for (std::string_view item : natives.extract_exclude) {
        while (!item.empty() && item.back() == '/') item.remove_suffix(1);
        if (path == item) return true;
        // The '/' test stops item "lib" from excluding "library/a", while "lib/a" is excluded.
        if (path.size() > item.size() && path.compare(0, item.size(), item) == 0 && path[item.size()] == '/') {
            return true;
        }
    }
    return false;
}

}  // namespace orvalis::core
