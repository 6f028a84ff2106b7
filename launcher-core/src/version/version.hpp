#pragma once

// Version texts as the community publishes them ("0.3.1", "1.0.0-rc.1",
// "0.3.5b") and the launcher's own version.

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvalis::core {

// The launcher's own version, the one compared with the remote minimum and
// with the release document (the project version of the build, "0.3.1").
// It is defined in one translation unit of its own (own_version.cpp), so a
// test build of the same program under another version needs one more object
// at link time and nothing else.
extern const std::string_view kLauncherVersion;

// The numbers of a version text: it is split at '.', '-' and '+'; each part
// contributes its leading ASCII digits. An empty part or one without leading
// digits ends the list ("0.3.1-beta.2" is 0,3,1; "1..2" is 1; "v1.2" is
// empty); a part whose number does not fit 64 bits is skipped.
std::vector<std::uint64_t> parse_version(std::string_view text);

// True when `current` is lower than `candidate`, position by position, a
// missing number counting as 0 (so "0.3" equals "0.3.0").
bool is_newer_than(std::string_view current, std::string_view candidate);

// True when the launcher's own version is lower than `version`.
bool is_newer_than_current(std::string_view version);

}  // namespace orvalis::core
