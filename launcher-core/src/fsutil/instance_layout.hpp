#pragma once

// Where one client's files lie in the data folder. `instances/<id>` is the
// client's instance: its installed index `manifest.json`, the player's
// feature choices `options.json`, and the game folder `main` the game runs
// in. Every path of that layout is spelled here and nowhere else.

#include "errors/os_error.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::core {

// `<data>/instances`, the folder of every instance.
std::filesystem::path instances_folder(const std::filesystem::path& data_dir);
// `<data>/instances/<id>`.
std::filesystem::path instance_folder(const std::filesystem::path& data_dir, std::string_view id);
// `<data>/instances/<id>/main`.
std::filesystem::path instance_game_folder(const std::filesystem::path& data_dir, std::string_view id);
// `<data>/instances/<id>/manifest.json`.
std::filesystem::path instance_manifest_path(const std::filesystem::path& data_dir, std::string_view id);
// `<data>/instances/<id>/options.json`.
std::filesystem::path instance_options_path(const std::filesystem::path& data_dir, std::string_view id);

// The same places inside the instance, for a root that open_instance gave.
const RelPath& game_folder_in_instance();  // main
const RelPath& manifest_in_instance();     // manifest.json
const RelPath& options_in_instance();      // options.json

// `instances/`: what every data-relative path below the instances folder
// starts with.
std::string_view instances_prefix();
// `instances/<id>/main/`: what the data-relative path of every file of the
// client's game folder starts with (the digest cache's keys).
std::string instance_game_prefix(std::string_view id);

// Whether a folder of the layout is made when missing.
enum class FolderOpen {
    Existing,  // only what is there; a missing folder fails (ENOENT)
    Create,    // the missing folders made
};
using InstanceOpen = FolderOpen;

// The folder `rel` of the data folder's layout ("cache/banners", "config",
// "runtimes/<r>") as a root of its own, reached below `data` with no link on
// the way: a link standing at any of its folders is refused (ELOOP), never
// followed or removed, and every failure names the place.
std::expected<Root, OsError> layout_folder(const Root& data, const RelPath& rel, FolderOpen how);

// The instance `instances/<id>` below `data` as a root of its own: a link at
// `instances/<id>` itself is followed (an instance kept on another disk), a
// link at `instances` is refused. `id` is a checked client id (one
// component). Failures name the place.
std::expected<Root, OsError> open_instance(const Root& data, std::string_view id, FolderOpen how);

// The game folder `main` of an instance that open_instance gave; a link
// there is refused. Failures name the place.
std::expected<Root, OsError> open_game_folder(const Root& instance, FolderOpen how);

}  // namespace orvalis::core
