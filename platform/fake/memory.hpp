#pragma once

#include "platform/memory.hpp"

namespace orvalis::platform {

// A memory query with a fixed answer: a byte count, or none for a query that fails.
class FakeMemoryInfo final : public MemoryInfo {
public:
    explicit FakeMemoryInfo(std::optional<std::uint64_t> total_bytes) : total_bytes_(total_bytes) {}
    static FakeMemoryInfo mib(std::uint64_t total_mib) { return FakeMemoryInfo(total_mib * 1024 * 1024); }
    static FakeMemoryInfo failing() { return FakeMemoryInfo(std::nullopt); }

    std::optional<std::uint64_t> total_physical_bytes() const override { return total_bytes_; }

private:
    std::optional<std::uint64_t> total_bytes_;
};

}  // namespace orvalis::platform
