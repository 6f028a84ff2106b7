#pragma once

// How much memory (MiB) a game gets.

#include "platform/memory.hpp"
#include "state/app_state.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvalis::app {

// The recommendation for a client whose bounds are `min_mb`..`max_mb`, from
// the installed memory T bytes: R = min(M - 2048 (0 below 2048), H) rounded
// down to a multiple of 256, where M = T / 2^20 and H = T / 2^21; then
// min_mb if R < min_mb, else R if R < max(min_mb, max_mb), else that maximum.
// None when T is unknown or below 1 MiB.
std::optional<std::uint32_t> recommended_memory_mb(std::optional<std::uint64_t> total_bytes, std::uint32_t min_mb,
                                                   std::uint32_t max_mb);
std::optional<std::uint32_t> recommended_memory_mb(const platform::MemoryInfo& memory, std::uint32_t min_mb,
                                                   std::uint32_t max_mb);

// The installed memory in whole MiB; none when the query fails.
std::optional<std::uint64_t> total_memory_mb(const platform::MemoryInfo& memory);

// The memory for a launch: an explicit value unchanged; else, with autoMemory
// on, the recommendation when there is one; else the client's own memoryMb
// entry; else defaultMemoryMb (which may be none).
std::optional<std::uint32_t> effective_memory_mb(const AppState& state, std::string_view client_id,
                                                 std::uint32_t min_mb, std::uint32_t max_mb,
                                                 std::optional<std::uint32_t> explicit_mb);

}  // namespace orvalis::app
