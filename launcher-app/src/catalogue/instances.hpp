#pragma once

// The local instances under <data>/instances: what is installed, what could
// be removed, and removing it. Nothing is kept between calls; every call looks
// at the disk afresh. Size walks and removals never follow a directory link:
// a link counts (and goes) as itself, so nothing outside the data directory
// is ever measured through it or deleted.

#include "errors/errors.hpp"
#include "fsutil/root.hpp"
#include "index/model.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

inline constexpr std::string_view kBadInstancePath = "недопустимый путь инстанса: {}";
inline constexpr std::string_view kNoInstance = "нет инстанса {}";

// The fixed folders of earlier versions, in report order.
inline constexpr std::string_view kExtraDirs[] = {"guard", "authlib", "cache/webview2"};

struct InstanceInfo {
    std::string client_id;  // the folder name, invalid UTF-8 replaced by U+FFFD
    std::optional<std::string> version_id;
    std::optional<std::string> generated_at;
    std::uint64_t files_in_index = 0;
    std::uint64_t size_bytes = 0;
    bool has_options = false;
    std::optional<core::MemoryConfig> memory;
    // Not part of the reply: the folder's own name, whether it is a link to
    // an instance kept elsewhere, and the link's own size.
    std::string name;
    bool linked = false;
    std::uint64_t link_size = 0;
};

struct StaleInstance {
    std::string client_id;
    std::uint64_t size_bytes = 0;
};

struct StaleReport {
    std::vector<StaleInstance> instances;
    std::vector<std::string> extra_dirs;
    std::uint64_t total_bytes = 0;
};

// Bytes stored below `folder` as the listings report them, no link followed.
std::uint64_t tree_size(const core::Root& folder);
// The same for `rel` below `base`: a missing one is 0, one that is itself a
// link is the link's own size. Never fails.
std::uint64_t dir_size(const core::Root& base, const core::RelPath& rel);

// Every folder (links to folders included) in `instances` of the data folder,
// by the bytes of its name; a link at `instances` is refused, naming it.
std::expected<std::vector<InstanceInfo>, core::CoreError> list_instances(const core::Root& data);

std::expected<StaleReport, core::CoreError> build_stale_report(const core::Root& data,
                                                               std::span<const std::string> keep);

// Removes `instances/<id>`; the id must pass the client id check.
// Refused with kGameRunning while a game, of this run or another, holds the
// folder's lock (game/game_lock.hpp).
std::expected<void, core::CoreError> delete_instance_dir(const core::Root& data, std::string_view id);

// Removes what build_stale_report lists for `keep`, stopping at the first
// failure; nothing is removed when a game runs in one of the listed folders.
std::expected<StaleReport, core::CoreError> cleanup_stale_files(const core::Root& data,
                                                                std::span<const std::string> keep);

// The replies, keys in declaration order, absent values as null.
json::Value instance_info_json(const InstanceInfo& info);
json::Value instances_json(const std::vector<InstanceInfo>& list);
json::Value stale_report_json(const StaleReport& report);

}  // namespace orvalis::app
