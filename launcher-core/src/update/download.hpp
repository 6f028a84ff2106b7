#pragma once

// The first half of a self-update: pick this platform's archive from the
// verified release document, download it next to the executable and unpack
// it into a fresh, marked folder "app-{version}".

#include "errors/errors.hpp"
#include "net/downloader.hpp"
#include "platform_id/platform_id.hpp"
#include "update/latest.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::core {

// Written into every unpack folder before its first entry: only folders
// holding it are ever removed as update leftovers.
inline constexpr std::string_view kUnpackMarker = ".orvalis-unpack";
// How the name of the downloader's temporary sibling of "app-{v}.zip.part"
// ended in earlier versions: one left by a killed download is removed at the
// next start (as are the launcher's temporary names of today).
inline constexpr std::string_view kArchiveTempSuffix = ".zip.part.part";

// What a release asks to write, checked before anything is downloaded.
struct UpdatePlan {
    std::string key;                   // platform key, "linux-x64"
    LauncherArtifact artifact;         // its entry in `platforms`
    std::filesystem::path archive;     // exe_dir / "app-{v}.zip.part"
    std::filesystem::path unpack_dir;  // exe_dir / "app-{v}"
};

// The entry for `platform` (NoPlatform), a 64-hex `sha256` and, when given,
// `binarySha256` (schema faults), and a version that makes one plain file
// name (schema fault "небезопасный путь: app-{v}").
std::expected<UpdatePlan, UpdateError> plan_update(const LauncherLatest& latest, const PlatformId& platform,
                                                   const std::filesystem::path& exe_dir);

// Downloads the planned archive (one job, one worker, never cancelled, no
// SHA-1), replaces a marked unpack folder of an earlier run and takes over an
// empty one (anything else at that path is refused, never removed), marks the
// new folder and writes every
// file entry as a plain file. The archive is deleted after a complete
// unpack. Answers the unpack folder.
std::expected<std::filesystem::path, UpdateError> download_update(const LauncherLatest& latest,
                                                                  const PlatformId& platform,
                                                                  const std::filesystem::path& exe_dir,
                                                                  const Downloader& downloader,
                                                                  const ProgressSink& progress);

// Unpacks a ZIP archive into `unpack_dir` as download_update does after its download.
std::expected<void, UpdateError> unpack_update(const std::filesystem::path& archive,
                                               const std::filesystem::path& unpack_dir);

// Entry names: both "/" and "\" separate; unsafe are a NUL, a leading
// separator or drive ("C:"), and a ".." that climbs above the top.
bool is_safe_entry_name(std::string_view name);

}  // namespace orvalis::core
