#pragma once

// The machine's installed physical memory.

#include <cstdint>
#include <memory>
#include <optional>

namespace orvalis::platform {

class MemoryInfo {
public:
    virtual ~MemoryInfo() = default;
    // Total physical memory in bytes; none when the system cannot tell.
    virtual std::optional<std::uint64_t> total_physical_bytes() const = 0;
};

// The system's answer (sysconf pages times page size on Linux).
std::unique_ptr<MemoryInfo> make_system_memory_info();

}  // namespace orvalis::platform
