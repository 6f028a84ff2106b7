#pragma once

// Byte counts for the physical memory that a fake memory query reports.

#include <cstdint>

namespace orvalis::app::test {

inline constexpr std::uint64_t kMiB = 1048576;

}  // namespace orvalis::app::test
