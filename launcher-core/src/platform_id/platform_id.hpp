#pragma once

#include <string_view>

namespace orvalis::core {

// Who the launcher runs as: the values that rules, runtimes, launch and the
// self-update look up. One descriptor per build; tests of the Windows rules
// pass `windows_x64()`.
struct PlatformId {
    std::string_view os;               // rule and natives os name: "linux", "windows"
    std::string_view arch;             // "x64"
    std::string_view classpath_sep;    // ":" or ";"
    std::string_view java_binary;      // relative to a runtime's home: "bin/java", "bin/javaw.exe"
    std::string_view platform_key;     // runtime and update key: "linux-x64", "windows-x64"
    std::string_view header_platform;  // X-Launcher-Platform and system.json os value
    bool backslash_separates;          // '\\' is a path separator of the file system (Windows), not a name character
};

constexpr PlatformId linux_x64() { return {"linux", "x64", ":", "bin/java", "linux-x64", "linux", false}; }
constexpr PlatformId windows_x64() { return {"windows", "x64", ";", "bin/javaw.exe", "windows-x64", "windows", true}; }

// The descriptor of this build.
constexpr PlatformId current_platform() { return linux_x64(); }

}  // namespace orvalis::core
