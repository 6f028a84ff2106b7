#pragma once

// The sync rules of a profile: which mode governs a path of the game folder.

#include "index/model.hpp"
#include "verify/glob.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

struct CompiledSyncRule {
    Glob matcher;
    SyncMode mode = SyncMode::Verify;
};

// The rules in their order; the first pattern that does not compile gives
// the matcher's description.
std::expected<std::vector<CompiledSyncRule>, CoreError> compile_sync_rules(std::span<const SyncRule> rules);

// The mode of the last rule that matches `path` (every "\" read as "/",
// nothing else normalised), or `default_mode` when none does.
SyncMode rule_mode(std::span<const CompiledSyncRule> rules, std::string_view path, SyncMode default_mode);

}  // namespace orvalis::core
