#pragma once

// Downloading the offline installer with its digest check, and running an
// installer as a child process with the exit-code texts.

#include "errors/errors.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "windows_setup/progress.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace orvalis::app {

namespace fs = std::filesystem;

inline constexpr std::string_view kInstallCancelled = "установка отменена";
inline constexpr std::string_view kDownloadCancelled = "скачивание отменено";
inline constexpr std::string_view kDigestMismatch =
    "sha256 установщика не совпал с подписанным — зеркало отдало не тот файл";
inline constexpr std::string_view kStartFailedFormat = "запуск {}: {}";
inline constexpr std::string_view kNamedExitFormat = "{}, код 0x{}";
inline constexpr std::string_view kExitFormat = "код {} (0x{})";
inline constexpr std::string_view kDefaultInstallerName = "webview2-offline.exe";
inline constexpr std::size_t kDownloadBuffer = 262144;
// The checked-path rule's wording, for installer names it lets through but
// that name no file (".").
inline constexpr std::string_view kUnsafeNameFormat = core::kUnsafePath;

// The reason for an installer's exit code (never 0): a named code gives
// "{reason}, код 0x{HEX8}", any other "код {signed decimal} (0x{HEX8})".
std::string installer_exit_text(std::uint32_t code);

// The part of `url` after its last "/"; "webview2-offline.exe" when empty.
std::string installer_file_name(std::string_view url);
// The name with its extension replaced by "part", or ".part" appended when it
// has none ("webview2-offline.exe" -> "webview2-offline.part").
std::string part_file_name(std::string_view name);

// Starts `installer` with exactly "/silent" and "/install" in a process group
// of its own, polls it every 200 ms, and on a cancel kills the whole group.
// An exit by signal N counts as code 128 + N. Sets `finished` last.
std::expected<void, core::CoreError> run_webview2_installer(const fs::path& installer,
                                                            const std::shared_ptr<InstallProgress>& progress);

// Streams `url` in 256 KiB chunks into a partial file beside `name` in
// `folder` while hashing, compares the digest with `sha256`, makes the file
// executable (0700) and renames it to `name`, answering where it lies. No
// more than `size` bytes (the signed size) are read: a longer body fails with
// the URL and the size. Sets `finished` last.
std::expected<fs::path, core::CoreError> download_webview2_installer(const std::string& url, const core::Root& folder,
                                                                     const core::RelPath& name, std::string_view sha256,
                                                                     std::uint64_t size,
                                                                     const std::shared_ptr<InstallProgress>& progress);

}  // namespace orvalis::app
