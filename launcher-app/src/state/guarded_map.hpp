#pragma once

// A map of the shared state together with the mutex that guards it.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvalis::app {

// Keys compare as exact bytes; lookups take a string_view without a copy.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// Hold the mutex for one lookup, insertion, removal or replacement, never
// across file or network work.
template <class V>
struct GuardedMap {
    mutable std::mutex mutex;
    StringMap<V> entries;
};

}  // namespace orvalis::app
