#pragma once

// Java runtimes under <data>/runtimes: the check of an installed runtime
// against its manifest, the reinstallation from the archive, and the two
// facts the launch asks of an installed runtime.
//
//     <data>/runtimes/<id>/                 the runtime's files
//     <data>/runtimes/<id>/.manifest.json   the manifest it was checked against
//     <data>/runtimes/<id>/.platform        the platform key, no line end
//     <data>/runtimes/<id>-<segment>        the archive, kept for repairs
//     <data>/runtimes/<id stem>.staging     during an installation

#include "net/downloader.hpp"
#include "runtime/error.hpp"
#include "runtime/model.hpp"
#include "runtime/platform.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvalis::core {

inline constexpr std::string_view kRuntimeManifestName = ".manifest.json";
inline constexpr std::string_view kRuntimePlatformName = ".platform";

// The files whose content, not only their length, every check reads.
inline constexpr std::string_view kJvmCriticalFiles[] = {
    "bin/java",           "bin/java.exe",         "bin/javaw.exe",
    "bin/server/jvm.dll", "lib/server/libjvm.so", "lib/server/libjvm.dylib"};

// Told the detail text ("JRE {}: переустановка из архива") right before a
// runtime is installed again from its archive; the sync sends it as the
// client's "runtime" state.
using RuntimeNotice = std::function<void(std::string_view detail)>;
std::string reinstall_detail(std::string_view runtime_id);
// The same notice for a runtime folder that no installation finished in
// ("JRE {}: первая установка из архива").
std::string first_install_detail(std::string_view runtime_id);

// The folder name an installation stages in: the id with the part after its
// last dot (one not at the start) replaced by "staging", or ".staging"
// appended; an id that already ends so stages in "<id>.staging".
std::string staging_name(std::string_view runtime_id);

// The text after the last "/" of an archive path (all of it without one).
std::string_view archive_segment(std::string_view archive);

// Makes sure the runtime `runtime_id` is installed below `data` for
// `platform` and answers java_binary of its folder. The manifest download
// cannot be cancelled; the archive download watches `cancel`. `notice` may be
// empty.
std::expected<std::filesystem::path, RuntimeError> ensure_runtime(const RuntimeMap& runtimes,
                                                                  std::string_view runtime_id, const Platform& platform,
                                                                  const Root& data, const Downloader& downloader,
                                                                  const RuntimeNotice& notice,
                                                                  const std::atomic<bool>& cancel);

// The Java program to start in a runtime folder, below it: for "windows"
// bin\javaw.exe when it is a regular file (with no link on the way or at its
// name), else bin\java.exe (unchecked); bin/java for any other os. One
// metadata query at most.
RelPath java_binary(const Root& runtime, std::string_view os);
// The same without a folder to look in: bin\java.exe or bin/java.
RelPath plain_java_binary(std::string_view os);

// The platform a runtime was installed for: ("osx", "x64") when the native os
// is "osx" and .platform holds "macos-x64" (white space around it ignored),
// else the native platform.
Platform installed_platform(const Root& runtime, const Platform& native);

}  // namespace orvalis::core
