#pragma once

// The signed runtimes index (which Java runtimes exist and where each
// platform's build lies) and the manifest of one runtime build.

#include "json/error.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

// One build of a runtime for one platform. Paths are relative to the
// download base; digests are hexadecimal SHA-256 texts.
struct RuntimePlatform {
    std::string archive;
    std::string sha256;
    std::uint64_t size = 0;  // feeds progress totals only
    std::string manifest;
    std::string manifest_sha256;
    friend bool operator==(const RuntimePlatform&, const RuntimePlatform&) = default;
};

struct RuntimeEntry {
    std::uint32_t major = 0;  // kept, compared with nothing
    // Keyed by platform key ("linux-x64"), in byte order of the keys.
    std::map<std::string, RuntimePlatform, std::less<>> platforms;
    friend bool operator==(const RuntimeEntry&, const RuntimeEntry&) = default;
};

using RuntimeMap = std::map<std::string, RuntimeEntry, std::less<>>;

struct RuntimesIndex {
    std::uint32_t format_version = 0;
    RuntimeMap runtimes;
    std::optional<std::string> signature;
    friend bool operator==(const RuntimesIndex&, const RuntimesIndex&) = default;
};

// One file of a runtime, relative to the runtime's folder with "/" between
// components.
struct RuntimeFile {
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;
    bool executable = false;
    friend bool operator==(const RuntimeFile&, const RuntimeFile&) = default;
};

struct RuntimeManifest {
    std::vector<RuntimeFile> files;  // in the order they are checked
    friend bool operator==(const RuntimeManifest&, const RuntimeManifest&) = default;
};

// One pass over the text each: undeclared keys skipped, a declared key
// given twice or missing refused, a repeated map key keeping its last value.
json::Result<RuntimesIndex> parse_runtimes_index(std::string_view text);
json::Result<RuntimeManifest> parse_runtime_manifest(std::string_view text);

}  // namespace orvalis::core
