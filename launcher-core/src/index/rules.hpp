#pragma once

// What platform rules and native descriptions mean on a given computer.

#include "index/model.hpp"
#include "platform_id/platform_id.hpp"

#include <span>
#include <string_view>

namespace orvalis::core {

// An empty list applies everywhere. Otherwise the last rule that matches the
// platform decides (allow: applies, disallow: does not); when none matches
// the item does not apply. Names compare byte for byte.
bool rules_allow(std::span<const Rule> rules, const PlatformId& platform);

bool rule_matches(const Rule& rule, const PlatformId& platform);

// Whether an entry of a native archive stays packed because of the library's
// `extractExclude`: the entry's path (backslashes read as '/') equals an item
// without its trailing '/' characters, or lies below it. The entries every
// unpacking leaves out (directories, META-INF/) are the caller's concern.
bool native_entry_excluded(std::string_view entry, const Natives& natives);

}  // namespace orvalis::core
