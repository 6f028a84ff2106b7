#pragma once

// The tokens this installation has handed to its games, remembered for the
// support archive across sign-outs, account removals and later runs without
// keeping any of them: `config/handed-tokens` holds one `TokenDigests` entry
// per line (mode 0600), keyed by a key derived from the session store's key
// in the credential store, so the file alone lets nobody test a guess.

#include "state/app_state.hpp"
#include "support/token_digests.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kHandedTokensPath = "config/handed-tokens";
// Held (flock) by the run that adds entries, from its read to its write.
inline constexpr std::string_view kHandedTokensLockPath = "config/handed-tokens.lock";
// The newest entries kept; older ones are dropped.
inline constexpr std::size_t kHandedTokensKept = 512;

// Adds the tokens' entries (the empty ones and those already there left
// out), under the lock file, so that runs adding at once lose none. Without a usable session key, or when the file
// cannot be written, nothing is remembered: the launch goes on.
void remember_handed_tokens(const AppState& state, std::span<const std::string> tokens);

// The remembered tokens; none without the key or the file.
TokenDigests handed_token_digests(const AppState& state);

}  // namespace orvalis::app
