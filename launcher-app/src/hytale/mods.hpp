#pragma once

// Keeping the game's user Mods folder equal to the game folder's mods.

#include "fsutil/root.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

struct TopFile {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;  // since 1970 in whole milliseconds, rounded down; 0 before 1970
    friend bool operator==(const TopFile&, const TopFile&) = default;
};

// The regular files directly inside the open folder `folder`, in listing
// order. Folders, links, entries that cannot be opened and names that are
// not UTF-8 are left out; a folder that cannot be listed gives nothing.
std::vector<TopFile> list_top_files(const core::Root& folder);

// Copies every file of `source` that `target` lacks (same name, size and
// time) into `target`, keeping its last-write time, then deletes every file
// of `target` whose name `source` does not have. Sub-folders on either side
// are never touched. Nothing is reported: a failed copy or deletion is
// skipped, and when `target` cannot be made nothing happens at all.
// The source is the folder `source_rel` below `game` (a link there or on the
// way is no source: nothing is read through it). The target is the folder
// `mods_name` below the user folder `user`; a link standing there is removed
// as the link itself (its target untouched) and a real folder takes its
// place when something is to be copied.
void mirror_mods(const core::Root& game, const core::RelPath& source_rel, const core::Root& user,
                 std::string_view mods_name);

}  // namespace orvalis::app
