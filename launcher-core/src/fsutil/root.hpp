#pragma once

// The rooted file layer: a folder opened once, and every create, write,
// rename, removal and listing below it resolved by the kernel beneath that
// folder without following any link (openat2 with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS). Whatever relative path a
// caller passes, nothing outside the folder is reached and no link below it
// is written, read or removed through; a link at a path's last component is
// removed or replaced as the link itself.

#include "errors/os_error.hpp"
#include "fsutil/entries.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/folders.hpp"
#include "fsutil/fsutil.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

// Every temporary name the launcher makes starts with this, so that a later
// run recognises (and removes) what a killed one left. The rest of the name
// is short and does not depend on the target's name, so it always fits the
// file-name limit.
inline constexpr std::string_view kTempPrefix = ".orvalis-tmp-";

// A fresh temporary name: the prefix, the process id and a unique part.
std::string temp_name();
// Whether `name` is one of the launcher's temporary names.
bool is_temp_name(std::string_view name);
// Whether the process `pid` (as a temporary name carries it) still runs, so
// that what it is writing must stay. Not a number: false.
bool writer_alive(std::string_view pid);

// A launcher-owned relative path written in the code ("cache/hashes.json"):
// it passes the same check as outside data; a literal that fails it is a
// programming error and stops the program.
RelPath fixed_path(std::string_view literal);
// `base` followed by `rest`; both checked, so the result is too.
RelPath join(const RelPath& base, const RelPath& rest);
// The path without its last component, or none for a one-component path.
std::optional<RelPath> parent_of(const RelPath& path);
// The last component.
std::string_view name_of(const RelPath& path);

class Root {
public:
    // Opens `dir` itself (links on its own path followed: the caller trusts
    // the place it names).
    static std::expected<Root, OsError> open(const std::filesystem::path& dir);
    // The same, creating `dir` and its missing parents first.
    static std::expected<Root, OsError> open_created(const std::filesystem::path& dir);

    Root(Root&&) noexcept = default;
    Root& operator=(Root&&) noexcept = default;

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    // Where `rel` lies, for texts and for code that hands a path to another
    // process (the game, a support archive reader).
    std::filesystem::path at(const RelPath& rel) const { return rel.under(path_); }
    // `rel` as the texts name it: its path below the folder first opened
    // (the data folder), this root's own place below it included.
    std::string shown(const RelPath& rel) const;

    // The folder at `rel` as a root of its own; no link on the way.
    std::expected<Root, OsError> sub(const RelPath& rel) const;
    // The folder named `name` directly below, with a link there followed:
    // only for the one place a link is honoured (an instance kept on another
    // disk). Links below the new root are again never followed.
    std::expected<Root, OsError> sub_following(std::string_view name) const;

    // Opens `rel` with `flags` (O_CLOEXEC added; `mode` for O_CREAT).
    std::expected<UniqueFd, OsError> open_file(const RelPath& rel, int flags, unsigned mode = 0) const;
    // The folder holding `rel`'s last component, opened for *at calls.
    std::expected<UniqueFd, OsError> open_parent(const RelPath& rel) const;

    // Creates the folder `rel` and its missing parents; a link on the way
    // fails (ELOOP), a file on the way fails (EEXIST / ENOTDIR).
    std::expected<void, OsError> make_dirs(const RelPath& rel) const;
    // The folder at `rel` as a root of its own, made when missing; a link
    // standing where one of its folders goes is removed as the link itself
    // (its target untouched) and replaced by a real folder. A file there
    // fails (EEXIST).
    std::expected<Root, OsError> real_folder(const RelPath& rel) const;
    // Removes what stands at `rel`: a folder with everything in it, anything
    // else (a link included) by its own name. Nothing there is no error.
    std::expected<void, OsError> remove(const RelPath& rel) const;
    // Removes the file or link at `rel` by its own name; a folder there stays
    // and is no error (what comes next fails on it). Nothing there is no
    // error.
    std::expected<void, OsError> remove_file(const RelPath& rel) const;
    // Renames `from` over `to`, both below this root.
    std::expected<void, OsError> rename(const RelPath& from, const RelPath& to) const;
    // Whether a regular file itself stands at `rel`, reached with no link on
    // the way and none at its own name: the check of a file the launcher
    // runs or loads. One open and one fstat.
    bool is_file(const RelPath& rel) const;
    // What stands at `rel` itself, or none when nothing does.
    std::expected<std::optional<PathInfo>, OsError> info(const RelPath& rel) const;
    // Every entry of the folder `rel` (or of the root itself), links not
    // followed.
    std::expected<std::vector<NamedEntry>, OsError> list(const std::optional<RelPath>& rel) const;

    // The one atomic writer: `bytes` go to a new temporary sibling (made with
    // O_CREAT | O_EXCL | O_NOFOLLOW), are synced, and the file is renamed
    // over `rel` and the folder synced. On failure `rel` is untouched and the
    // temporary file is gone. `mode` is narrowed by the umask.
    std::expected<void, OsError> write_atomic(const RelPath& rel, std::string_view bytes, unsigned mode = 0644) const;

private:
    Root(UniqueFd fd, std::filesystem::path path, std::string shown = {})
        : fd_(std::move(fd)), path_(std::move(path)), shown_(std::move(shown)) {}
    UniqueFd fd_;
    std::filesystem::path path_;
    std::string shown_;  // this root below the first one; empty: that one
};

// A temporary file beside a target, created exclusively and never through a
// link: the download sink and other streaming writers write into `fd`, then
// `commit` renames it over the target. Destroyed uncommitted, it removes its
// own name (never anything else). An unnamed one (`unnamed`) has no name at
// all until `commit` or `install` gives it the target's.
class TempSibling {
public:
    static std::expected<TempSibling, OsError> create(const Root& root, const RelPath& target, unsigned mode = 0644);
    // The same with the target's folder taken from (and kept in) the run's
    // `folders`, so that the files of one folder share one open of it.
    static std::expected<TempSibling, OsError> create(OpenFolders& folders, const Root& root, const RelPath& target,
                                                      unsigned mode = 0644);
    // The same as a file without a name (O_TMPFILE) where the filesystem
    // and the kernel can make and name one, else a named one: nothing of it
    // stands under any name before it is whole, a killed run leaves nothing
    // behind, and the target gets its name with one call when nothing
    // stands there (else through a temporary name and a rename, which
    // replaces what stood there at once).
    static std::expected<TempSibling, OsError> unnamed(OpenFolders& folders, const Root& root, const RelPath& target,
                                                       unsigned mode = 0644);
    TempSibling(TempSibling&& other) noexcept;
    TempSibling& operator=(TempSibling&&) = delete;
    ~TempSibling();

    int fd() const { return fd_.get(); }
    // The temporary file's full path (for digests and texts); of an unnamed
    // one, the target's.
    std::filesystem::path path() const { return dir_path_ / (name_.empty() ? target_ : name_); }
    // fsync, close, rename over the target (an unnamed file: named there
    // while still open), fsync of the folder.
    std::expected<void, OsError> commit();
    // Close and rename over the target (or name it) without either sync: for a download,
    // whose size and digest the next sync checks again before trusting it,
    // where a sync per file would cost more than the transfer.
    std::expected<void, OsError> install();
    // Closes and removes the temporary file.
    void discard();
    // `cause` as a failure to write the target, naming it.
    OsError failure(const OsError& cause) const;

private:
    static std::expected<TempSibling, OsError> in_folder(OpenFolders::Lease dir, const Root& root,
                                                         const RelPath& target, unsigned mode, bool unnamed);
    // The file closed and given the target's name: an unnamed one by its
    // descriptor, a named one renamed over the target.
    std::expected<void, OsError> place();
    // The unnamed file given the target's name (its descriptor still open).
    std::expected<void, OsError> name_unnamed();
    TempSibling(OpenFolders::Lease dir, std::filesystem::path dir_path, std::string target_name, std::string name,
                UniqueFd fd, std::string shown)
        : dir_(std::move(dir)),
          dir_path_(std::move(dir_path)),
          target_(std::move(target_name)),
          name_(std::move(name)),
          fd_(std::move(fd)),
          shown_(std::move(shown)) {}
    OpenFolders::Lease dir_;
    std::filesystem::path dir_path_;
    std::string target_;
    std::string name_;  // empty: unnamed
    UniqueFd fd_;
    std::string shown_;  // the target as texts name it
    bool done_ = false;
};

// Removes, in the folder `rel` of `root` (or the root itself), every
// temporary name a killed run left (one whose process no longer runs: a
// writer still at work keeps its file) and every entry whose name `also`
// accepts. Failures are ignored: this is tidying only.
void remove_leftovers(const Root& root, const std::optional<RelPath>& rel,
                      bool (*also)(std::string_view name) = nullptr);

}  // namespace orvalis::core
