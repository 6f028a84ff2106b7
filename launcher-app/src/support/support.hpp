#pragma once

// The support archive: a ZIP in the data directory's "support" folder with a
// system summary, the launcher log the page sends and the tail of the
// selected client's game log, tokens removed; and showing that folder.

#include "errors/errors.hpp"
#include "fsutil/fsutil.hpp"
#include "json/value.hpp"
#include "state/app_state.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

inline constexpr std::string_view kSupportFolder = "support";
inline constexpr std::string_view kReportNameFormat = "orvalis-report-{}.zip";
inline constexpr std::string_view kSystemEntry = "system.json";
inline constexpr std::string_view kLauncherLogEntry = "launcher.log";
inline constexpr std::string_view kGameLogEntry = "latest.log";
// At most this many bytes from the end of the game log go into the archive.
inline constexpr std::size_t kGameLogTail = 2097152;
inline constexpr std::string_view kSystemArch = "x86_64";

// What collect_support answers.
struct SupportReport {
    std::vector<std::string> files;  // entry names in archive order
    std::string path;                // the archive's full path
    std::uint64_t size_bytes = 0;    // 0 when the size could not be read
    std::string zip;                 // the archive's file name
};
// {"files", "path", "sizeBytes", "zip"}
json::Value to_json(const SupportReport& report);

// The stamp with every character that is not an ASCII letter, digit or "-" removed.
std::string safe_stamp(std::string_view stamp);
// "main/logs/latest.log": the part of the game log's path below the instance
// folder, where no link is followed.
const core::RelPath& game_log_below_instance();

// "system.json": sorted keys, pretty, no final line feed.
std::string system_info_text(const AppState& state, const std::optional<std::string>& client_id,
                             std::string_view stamp);

// Writes "orvalis-report-<safe stamp>.zip" through a uniquely named temporary
// sibling that replaces an archive of that name only once it is complete.
// An invalid client id is refused before anything is created.
std::expected<SupportReport, core::CoreError> write_support_bundle(const AppState& state,
                                                                   const std::optional<std::string>& client_id,
                                                                   const std::vector<std::string>& console,
                                                                   std::string_view stamp);

// Creates the support folder and hands its absolute path to the file manager.
std::expected<void, core::CoreError> open_support_folder(const AppState& state);

}  // namespace orvalis::app
