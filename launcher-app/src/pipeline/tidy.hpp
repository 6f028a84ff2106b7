#pragma once

// What killed or failed runs leave in the data folder, and the sync that
// removes it: temporary names (the launcher's one prefix, and the names
// earlier versions used in the launcher's own folders), runtime staging
// folders and the runtime copies set aside during a swap.

#include "fsutil/root.hpp"
#include "net/downloader.hpp"

#include <filesystem>
#include <span>
#include <string_view>

namespace orvalis::app {

// Whether `name` in `runtimes/` is a staging folder or a set-aside copy.
bool is_staging_name(std::string_view name);

// Before a sync writes anything (with the sync lock held, so no
// installation is running): the staging folders, set-aside copies and
// temporary names in `runtimes/` and in each runtime's folder. A disk
// filled by a failed unpack is thus freed before the index is fetched.
void remove_runtime_leftovers(const core::Root& data);

// After a successful sync: the temporary names in the launcher's own
// folders (the data folder, `cache/`, `config/`, `agents/`, `assets/indexes/`,
// `instances/<id>/`) and in every folder this sync downloaded into.
// Failures are ignored: this is tidying only.
void remove_sync_leftovers(const core::Root& data, std::string_view client_id, std::span<const core::DownloadJob> jobs);

}  // namespace orvalis::app
