/*
 * Derives a memory size from the installed memory and a client's bounds, and picks between that
 * figure and the stored or explicit ones at launch. The arithmetic sits in the overload taking a
 * byte count, which needs no platform query; the others feed it.
 */
#include "settings/memory.hpp"

#include "settings/settings.hpp"

#include <algorithm>

namespace orvalis::app {

std::optional<std::uint32_t> recommended_memory_mb(std::optional<std::uint64_t> total_bytes, std::uint32_t min_mb,
                                                   std::uint32_t max_mb) {
    if (!total_bytes) return std::nullopt;
    const std::uint64_t m = *total_bytes / 1048576;
    const std::uint64_t h = *total_bytes / 2097152;
    if (m == 0) return std::nullopt;
    // Guards the unsigned subtraction, which would wrap below 2048. This term is the smaller one
    // up to about 4096 MiB, half the memory above: 3000 MiB gives min(952, 1500), rounded to 768.
    const std::uint64_t b = m >= 2048 ? m - 2048 : 0;
    const std::uint64_t r = std::min(b, h) & ~std::uint64_t{0xFF};
    const std::uint64_t lo = min_mb;
    // Keeps the cap from falling below min_mb when the bounds are reversed.
    const std::uint64_t hi = std::max<std::uint64_t>(min_mb, max_mb);
    if (r < lo) return min_mb;
    if (r < hi) return static_cast<std::uint32_t>(r);
    return static_cast<std::uint32_t>(hi);
}

std::optional<std::uint32_t> recommended_memory_mb(const platform::MemoryInfo& memory, std::uint32_t min_mb,
                                                   std::uint32_t max_mb) {
    return recommended_memory_mb(memory.total_physical_bytes(), min_mb, max_mb);
}

std::optional<std::uint64_t> total_memory_mb(const platform::MemoryInfo& memory) {
    auto bytes = memory.total_physical_bytes();
    if (!bytes) return std::nullopt;
    return *bytes / 1048576;
}

std::optional<std::uint32_t> effective_memory_mb(const AppState& state, std::string_view client_id,
                                                 std::uint32_t min_mb, std::uint32_t max_mb,
                                                 std::optional<std::uint32_t> explicit_mb) {
    // Tests presence, not value, so an explicit 0 is returned too.
    if (explicit_mb) return explicit_mb;
    Settings s = load_settings(state);
    if (s.auto_memory) {
        if (auto r = recommended_memory_mb(*state.memory, min_mb, max_mb)) return r;
    }
    if (auto it = s.memory_mb.find(std::string(client_id)); it != s.memory_mb.end()) return it->second;
    return s.default_memory_mb;
}

}  // namespace orvalis::app
