#include "verify/sync_rules.hpp"

namespace orvalis::core {

std::expected<std::vector<CompiledSyncRule>, CoreError> compile_sync_rules(std::span<const SyncRule> rules) {
    std::vector<CompiledSyncRule> out;
    out.reserve(rules.size());
    for (const auto& rule : rules) {
        auto glob = Glob::compile(rule.path);
        if (!glob) return std::unexpected(std::move(glob.error()));
        out.push_back({std::move(*glob), rule.mode});
    }
    return out;
}

SyncMode rule_mode(std::span<const CompiledSyncRule> rules, std::string_view path, SyncMode default_mode) {
    if (rules.empty()) return default_mode;
    // The path is decoded only for a rule whose literal text does not answer
    // it (the usual last rule "**" answers every path). A check asks this of
    // every file, so the decoded text lives in one buffer per thread.
    thread_local std::u32string text;
    bool decoded = false;
    // The last match wins: looking from the end, the first match is the answer.
    for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
        if (auto quick = it->matcher.quick_answer(path, true)) {
            if (*quick) return it->mode;
            continue;
        }
        if (!decoded) {
            decode_utf8_into(path, text);
            for (auto& c : text) {
                if (c == U'\\') c = U'/';
            }
            decoded = true;
        }
        if (it->matcher.matches(text)) return it->mode;
    }
    return default_mode;
}

}  // namespace orvalis::core
