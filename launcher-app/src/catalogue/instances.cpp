#include "catalogue/instances.hpp"

#include "errors/os_error.hpp"
#include "fsutil/document.hpp"
#include "fsutil/entries.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/instance_layout.hpp"
#include "index/reader.hpp"
#include "json/writer.hpp"
#include "pipeline/client_index.hpp"
#include "pipeline/sync.hpp"
#include "state/client_id.hpp"
#include "state/game_lock.hpp"
#include "text/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace orvalis::app {

namespace fs = std::filesystem;

namespace {

// A folder with links followed.
bool is_folder(const fs::path& path) {
    const auto target = core::target_info(path);
    return target && target->kind == core::EntryKind::Folder;
}

// A folder, or a link that leads to one (an instance kept on another disk).
bool is_folder_entry(const fs::path& dir, const core::NamedEntry& e) {
    if (e.info.kind == core::EntryKind::Folder) return true;
    return e.info.kind == core::EntryKind::Link && is_folder(dir / e.name);
}

void read_manifest(const fs::path& manifest, InstanceInfo& info) {
    auto bytes = core::read_document(manifest, kClientIndexLimit);
    if (!bytes) return;
    auto index = core::read_client_index(*bytes);
    if (!index) return;
    if (index->version) info.version_id = index->version->id;
    info.generated_at = std::move(index->generated_at);
    info.files_in_index = index->files.size();
    info.memory = index->profile.jvm.memory;
}

bool has_options(const fs::path& options) {
    const auto target = core::target_info(options);
    return target && target->kind != core::EntryKind::Folder;
}

// Removes the folder and what it holds; a link (the path itself included) goes as a link.
std::expected<void, core::CoreError> remove_tree(const fs::path& path) {
    if (auto r = core::remove_entry(path); !r) return core::failure(r.error().text());
    return {};
}

json::Value optional_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

std::uint64_t dir_size(const fs::path& root) {
    const auto top = core::entry_info(root);
    if (!top) return 0;
    if (top->kind != core::EntryKind::Folder) return top->kind == core::EntryKind::Link ? top->size : 0;
    std::uint64_t total = 0;
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        for (const auto& e : core::list_entries(dir)) {
            if (e.info.kind == core::EntryKind::Folder) stack.push_back(dir / e.name);
            else total += e.info.size;
        }
    }
    return total;
}

std::vector<InstanceInfo> list_instances(const fs::path& data_dir) {
    const fs::path root = core::instances_folder(data_dir);
    std::vector<InstanceInfo> out;
    for (const auto& e : core::list_entries(root)) {
        if (!is_folder_entry(root, e)) continue;
        InstanceInfo info;
        info.folder = core::instance_folder(data_dir, e.name);
        info.client_id = core::utf8_lossy(e.name);
        read_manifest(core::instance_manifest_path(data_dir, e.name), info);
        info.size_bytes = dir_size(core::instance_game_folder(data_dir, e.name));
        info.has_options = has_options(core::instance_options_path(data_dir, e.name));
        out.push_back(std::move(info));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const InstanceInfo& a, const InstanceInfo& b) { return a.client_id < b.client_id; });
    return out;
}

StaleReport build_stale_report(const fs::path& data_dir, std::span<const std::string> keep) {
    StaleReport report;
    for (const auto& info : list_instances(data_dir)) {
        if (std::find(keep.begin(), keep.end(), info.client_id) != keep.end()) continue;
        const auto size = dir_size(info.folder);
        report.instances.push_back({info.client_id, size});
        report.total_bytes += size;
    }
    for (std::string_view name : kExtraDirs) {
        const fs::path path = data_dir / fs::path(name);
        if (!is_folder(path)) continue;
        report.total_bytes += dir_size(path);
        report.extra_dirs.emplace_back(name);
    }
    return report;
}

std::expected<void, core::CoreError> delete_instance_dir(const fs::path& data_dir, std::string_view id) {
    if (auto valid = validate_client_id(id); !valid) return valid;
    const fs::path root = core::instances_folder(data_dir);
    const fs::path target = core::instance_folder(data_dir, id);
    const auto rel = target.lexically_normal().lexically_relative(root.lexically_normal());
    if (rel.empty() || rel == "." || *rel.begin() == "..")
        return core::failure(fmt::format(fmt::runtime(kBadInstancePath), target.string()));
    if (!is_folder(target)) return core::failure(fmt::format(fmt::runtime(kNoInstance), id));
    // Never under a running game, of this run or another: the lock stays
    // taken while the folder goes, so no launch starts in it meanwhile.
    const auto held = lock_game_folder(data_dir, id);
    if (!held) return core::failure(std::string(kGameRunning));
    return remove_tree(target);
}

std::expected<StaleReport, core::CoreError> cleanup_stale_files(const fs::path& data_dir,
                                                                std::span<const std::string> keep) {
    StaleReport report = build_stale_report(data_dir, keep);
    // A stale folder a game runs in stops the clean-up before anything is removed.
    for (const auto& stale : report.instances)
        if (is_valid_client_id(stale.client_id) && game_folder_locked(data_dir, stale.client_id))
            return core::failure(std::string(kGameRunning));
    for (const auto& stale : report.instances)
        if (auto removed = delete_instance_dir(data_dir, stale.client_id); !removed)
            return std::unexpected(std::move(removed.error()));
    for (const auto& name : report.extra_dirs)
        if (auto removed = remove_tree(data_dir / fs::path(name)); !removed)
            return core::failure(fmt::format("{}: {}", name, core::error_text(removed.error())));
    return report;
}

json::Value instance_info_json(const InstanceInfo& info) {
    json::Record o;
    o.push_back("clientId", info.client_id);
    o.push_back("versionId", optional_text(info.version_id));
    o.push_back("generatedAt", optional_text(info.generated_at));
    o.push_back("filesInIndex", info.files_in_index);
    o.push_back("sizeBytes", info.size_bytes);
    o.push_back("hasOptions", info.has_options);
    if (info.memory) {
        json::Record m;
        m.push_back("defaultMb", info.memory->default_mb);
        m.push_back("minMb", info.memory->min_mb);
        m.push_back("maxMb", info.memory->max_mb);
        o.push_back("memory", std::move(m));
    } else {
        o.push_back("memory", nullptr);
    }
    return o;
}

json::Value instances_json(const std::vector<InstanceInfo>& list) {
    json::Array out;
    out.reserve(list.size());
    for (const auto& info : list) out.push_back(instance_info_json(info));
    return out;
}

json::Value stale_report_json(const StaleReport& report) {
    json::Array instances;
    for (const auto& s : report.instances) {
        json::Record o;
        o.push_back("clientId", s.client_id);
        o.push_back("sizeBytes", s.size_bytes);
        instances.push_back(std::move(o));
    }
    json::Array extra;
    for (const auto& name : report.extra_dirs) extra.push_back(name);
    json::Record o;
    o.push_back("instances", std::move(instances));
    o.push_back("extraDirs", std::move(extra));
    o.push_back("totalBytes", report.total_bytes);
    return o;
}

std::string serialize_stale_report(const StaleReport& report) { return json::write_compact(stale_report_json(report)); }

}  // namespace orvalis::app
