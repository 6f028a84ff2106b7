#pragma once

// The (os, arch) pair that picks a runtime build and drives the library
// rules, and the platform key that names it in the runtimes index.

#include "platform_id/platform_id.hpp"
#include "runtime/model.hpp"

#include <string>
#include <string_view>

namespace orvalis::core {

struct Platform {
    std::string os;    // "linux", "windows", "osx", ...
    std::string arch;  // "x64", "arm64", ...
    friend bool operator==(const Platform&, const Platform&) = default;
};

// The build's own pair, from its descriptor.
Platform native_platform(const PlatformId& id = current_platform());

// "{os}-{arch}", with the os "osx" written "macos".
std::string platform_key(const Platform& platform);

// The platform whose build of `runtime_id` the sync installs: the native one
// when the index offers it; an Apple-processor Mac falls back to the Intel
// build ("macos-x64"). A missing runtime or build also gives the native
// platform: ensure_runtime reports it.
Platform runtime_platform(const RuntimeMap& runtimes, std::string_view runtime_id, const Platform& native);

}  // namespace orvalis::core
