#pragma once

// The second half of a self-update, the swap of the executable, and the
// clean-up of what an update leaves next to the executable.

#include "errors/errors.hpp"
#include "fsutil/fd.hpp"
#include "platform_id/platform_id.hpp"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

inline constexpr std::string_view kUpdateLockName = ".update.lock";

// ".update.lock" next to the executable, held with an exclusive flock for a
// whole install, so that a second install in any process is refused at once
// and a start-up does not clean up under a running install.
class UpdateLock {
public:
    // Busy when another open description (this process or another) holds it.
    static std::expected<UpdateLock, UpdateError> acquire(const std::filesystem::path& exe_dir);

    UpdateLock(UpdateLock&& other) noexcept;
    UpdateLock& operator=(UpdateLock&& other) noexcept;
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    // Releases the lock. Unless committed, the lock file is deleted first,
    // while it is still held, so every way out of an install that did not
    // stop half-way leaves no lock file behind; a failure to delete is ignored.
    ~UpdateLock();

    // Replaces the file's content (the unpack folder's path), flushed to disk.
    std::expected<void, OsError> record(std::string_view text);
    // What the file holds (an install cut short recorded its unpack folder),
    // at most 64 KiB; empty when nothing or nothing readable is there.
    std::string recorded() const;
    // Keeps the lock file at release: the install it records stopped half-way,
    // and the next start-up's clean-up must find it.
    void commit() { committed_ = true; }
    const std::filesystem::path& path() const { return path_; }

private:
    UpdateLock(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    void release() noexcept;
    UniqueFd fd_;
    bool committed_ = false;
    std::filesystem::path path_;
};

// "{stem}.old.{ext}" split at the last "." when it is not the first
// character, else "{name}.old".
std::string old_file_name(std::string_view exe_name);

// Appends the files under `folder` (depth 0) down to three folder levels
// below it, each folder's entries in byte order of their names, a folder's
// files where the folder comes in its parent.
void collect_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out);

// Puts the new executable from `unpack_dir` in place of `exe_path`: the file
// named exactly like the running one, else (Windows descriptor only) the one
// file with the extension "exe". A given `binary_sha256` must match that file
// before the lock is written. The running file is hard-linked to its old copy
// and the new file renamed over the path, so that the path holds a runnable
// file throughout; where the file system refuses hard links, the running file
// is renamed to its old copy instead, and until the second rename the path
// holds nothing (the old copy then holds the previous build). The unpack
// folder goes after a complete swap, its marker last. A failed rename
// commits the lock (its file, which records the install, stays); every other
// way out leaves the lock to delete its file at release.
std::expected<void, UpdateError> install_update(const std::filesystem::path& exe_path,
                                                const std::filesystem::path& unpack_dir, const PlatformId& platform,
                                                const std::optional<std::string>& binary_sha256, UpdateLock& lock);

// Blocks while an install is between replacing the running file and having
// the new one in place; a process about to end calls it first.
void wait_for_update_swap();
// Holds every wait_for_update_swap() off while the lock is held, as a swap
// does: for tests of the callers that must wait.
[[nodiscard]] std::unique_lock<std::mutex> hold_update_swap();

// Start-up clean-up next to `exe_path`: the old copy, a leftover lock file,
// every real (not linked) "app-*" folder that carries the unpack marker, and
// the downloader's temporary files "app-*.zip.part.part" (the checked archive
// "app-{v}.zip.part" stays).
// Skipped entirely while another process holds the update lock. Every
// failure is ignored.
void remove_update_leftovers(const std::filesystem::path& exe_path);

}  // namespace orvalis::core
