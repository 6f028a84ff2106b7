/*
 * Builds platform keys and picks the platform whose runtime build is to be installed.
 */
#include "runtime/platform.hpp"

namespace orvalis::core {

Platform native_platform(const PlatformId& id) { return Platform{std::string(id.os), std::string(id.arch)}; }

std::string platform_key(const Platform& platform) {
    std::string key = platform.os == "osx" ? std::string("macos") : platform.os;
    key += '-';
    key += platform.arch;
    return key;
}

Platform runtime_platform(const RuntimeMap& runtimes, std::string_view runtime_id, const Platform& native) {
    const auto entry = runtimes.find(runtime_id);
    if (entry == runtimes.end()) return native;
    const auto& builds = entry->second.platforms;
    if (builds.contains(platform_key(native))) return native;
    // Reached only when the index has no "macos-arm64" build; the answer carries "osx", which
    // platform_key turns back into "macos-x64".
    if (native.os == "osx" && native.arch == "arm64" && builds.contains("macos-x64")) return Platform{"osx", "x64"};
    return native;
}

}  // namespace orvalis::core
