/*
 * Reports physical memory as the page count times the page size, both asked of sysconf on each
 * call.
 */
#include "platform/memory.hpp"

#include <unistd.h>

namespace orvalis::platform {
namespace {

class SystemMemoryInfo final : public MemoryInfo {
public:
    std::optional<std::uint64_t> total_physical_bytes() const override {
        long pages = ::sysconf(_SC_PHYS_PAGES);
        long page_size = ::sysconf(_SC_PAGE_SIZE);
        if (pages <= 0 || page_size <= 0) return std::nullopt;
        // Widened first, so a 32-bit long cannot overflow: 2097152 pages of 4096 bytes give 8 GiB.
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }
};

}  // namespace

std::unique_ptr<MemoryInfo> make_system_memory_info() { return std::make_unique<SystemMemoryInfo>(); }

}  // namespace orvalis::platform
