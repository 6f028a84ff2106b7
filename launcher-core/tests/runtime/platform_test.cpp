/*
 * Checks the text key made from a platform's os and arch, and which build of a runtime is picked
 * from the keys a RuntimeMap offers. The choice comes back as a Platform, so the fallback shows as
 * a changed arch and not as a key. Both parts are table-driven and touch no files.
 */
#include "runtime/platform.hpp"

#include <gtest/gtest.h>

namespace orvalis::core {
namespace {

TEST(PlatformKey, OsxIsWrittenMacos) {
    // Only the exact lower-case "osx" is rewritten: "OSX" passes through unchanged, and "macos" is
    // already in its written form.
    const std::pair<Platform, std::string_view> cases[] = {
        {{"windows", "x64"}, "windows-x64"}, {{"linux", "x64"}, "linux-x64"}, {{"osx", "arm64"}, "macos-arm64"},
        {{"osx", "x64"}, "macos-x64"},       {{"OSX", "x64"}, "OSX-x64"},     {{"macos", "x64"}, "macos-x64"},
    };
    for (const auto& [p, key] : cases) EXPECT_EQ(platform_key(p), key) << p.os;
}

TEST(PlatformKey, TheDescriptorsKeyIsTheNativeKey) {
    EXPECT_EQ(native_platform(), (Platform{"linux", "x64"}));
    EXPECT_EQ(platform_key(native_platform()), linux_x64().platform_key);
    EXPECT_EQ(platform_key(native_platform(windows_x64())), windows_x64().platform_key);
}

// Builds a map with the single id "jre", holding one empty RuntimePlatform per key; an empty list
// still gives the entry, but with no platforms.
RuntimeMap runtimes_with(std::initializer_list<std::string_view> keys) {
    RuntimeEntry entry;
    for (auto k : keys) entry.platforms.emplace(std::string(k), RuntimePlatform{});
    RuntimeMap map;
    map.emplace("jre", std::move(entry));
    return map;
}

TEST(RuntimePlatform, AppleProcessorsFallBackToTheIntelBuildOnly) {
    const Platform mac_arm{"osx", "arm64"};
    const Platform mac_x64{"osx", "x64"};
    const Platform linux{"linux", "x64"};
    struct Case {
        std::initializer_list<std::string_view> keys;
        std::string_view id;
        Platform native;
        Platform chosen;
    };
    // Without a usable fallback the native platform comes back unchanged, even when the map has no
    // build for it. Ids and keys compare by case, so "JRE" finds nothing.
    const Case cases[] = {
        {{"macos-x64"}, "jre", mac_arm, mac_x64},
        {{"macos-x64", "macos-arm64"}, "jre", mac_arm, mac_arm},
        {{"linux-x64"}, "jre", mac_arm, mac_arm},
        {{}, "jre", mac_arm, mac_arm},
        {{"macos-x64"}, "other", mac_arm, mac_arm},
        {{"linux-x64"}, "jre", linux, linux},
        {{"macos-x64"}, "jre", linux, linux},
        {{"LINUX-x64"}, "jre", linux, linux},
        {{"macos-x64"}, "jre", Platform{"osx", "x86"}, Platform{"osx", "x86"}},
        {{"macos-x64"}, "JRE", mac_arm, mac_arm},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runtime_platform(runtimes_with(c.keys), c.id, c.native), c.chosen)
            << c.id << " " << c.native.os << "-" << c.native.arch;
    }
}

}  // namespace
}  // namespace orvalis::core
