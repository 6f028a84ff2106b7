#pragma once

// The local instances under <data>/instances: what is installed, what could
// be removed, and removing it. Nothing is kept between calls; every call looks
// at the disk afresh. Size walks and removals never follow a directory link:
// a link counts (and goes) as itself, so nothing outside the data directory
// is ever measured through it or deleted.

#include "errors/errors.hpp"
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
    std::filesystem::path folder;  // the folder as listed (not part of the reply)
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

// Bytes stored under `root` as the listings report them; a missing root is 0,
// a root that is itself a link is the link's own size. Never fails.
std::uint64_t dir_size(const std::filesystem::path& root);

// Every folder (links to folders included) in <data>/instances, by the bytes of its name.
std::vector<InstanceInfo> list_instances(const std::filesystem::path& data_dir);

StaleReport build_stale_report(const std::filesystem::path& data_dir, std::span<const std::string> keep);

// Removes <data>/instances/<id>; the id must pass the client id check.
// Refused with kGameRunning while a game, of this run or another, holds the
// folder's lock (state/game_lock.hpp).
std::expected<void, core::CoreError> delete_instance_dir(const std::filesystem::path& data_dir, std::string_view id);

// Removes what build_stale_report lists for `keep`, stopping at the first
// failure; nothing is removed when a game runs in one of the listed folders.
std::expected<StaleReport, core::CoreError> cleanup_stale_files(const std::filesystem::path& data_dir,
                                                                std::span<const std::string> keep);

// The replies, keys in declaration order, absent values as null.
json::Value instance_info_json(const InstanceInfo& info);
json::Value instances_json(const std::vector<InstanceInfo>& list);
json::Value stale_report_json(const StaleReport& report);
std::string serialize_stale_report(const StaleReport& report);

}  // namespace orvalis::app
