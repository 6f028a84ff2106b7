/*
 * Scans, measures and removes instance folders through core::Root handles and turns the results
 * into JSON. list_instances feeds build_stale_report, and that report drives cleanup_stale_files,
 * which removes each listed instance through delete_instance_dir, so the id check and the game
 * lock apply to single and bulk removals alike. A manifest or subfolder that can't be read lowers
 * what is reported and doesn't fail the listing; trouble with the instances folder itself does.
 */
#include "catalogue/instances.hpp"

#include "errors/os_error.hpp"
#include "fsutil/document.hpp"
#include "fsutil/entries.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
#include "index/reader.hpp"
#include "json/writer.hpp"
#include "pipeline/client_index.hpp"
#include "pipeline/sync.hpp"
#include "state/client_id.hpp"
#include "state/game_lock.hpp"
#include "text/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace orvalis::app {

namespace fs = std::filesystem;

namespace {

// Gives a path only when the checked path spells the name exactly as it came in. Had the check
// changed the text, the path could point to another entry than the one listed, so such a name
// gives none.
std::optional<core::RelPath> name_path(std::string_view name) {
    auto rel = core::checked_relative_path(name);
    if (!rel || rel->text() != name) return std::nullopt;
    return std::move(*rel);
}

// Fills in what the manifest can tell. If it is missing, unreadable or doesn't parse, the fields
// keep their defaults (0 files, no memory settings) and the instance is still listed.
void read_manifest(const core::Root& instance, InstanceInfo& info) {
    auto bytes = core::read_document(instance, core::manifest_in_instance(), kClientIndexLimit);
    if (!bytes) return;
    auto index = core::read_client_index(*bytes);
    if (!index) return;
    // An index without a version still supplies its date, file count and memory settings.
    if (index->version) info.version_id = index->version->id;
    info.generated_at = std::move(index->generated_at);
    info.files_in_index = index->files.size();
    info.memory = index->profile.jvm.memory;
}

// A folder or a link under the options name doesn't count, and a failed lookup reads as no
// options.
bool has_options(const core::Root& instance) {
    const auto at = instance.info(core::options_in_instance());
    return at && *at && (*at)->kind == core::EntryKind::Other;
}

// The instances folder, or none when there is none; a link there is refused.
std::expected<std::optional<core::Root>, core::CoreError> instances_folder(const core::Root& data) {
    static const core::RelPath kInstances = core::fixed_path("instances");
    auto folder = core::layout_folder(data, kInstances, core::FolderOpen::Existing);
    if (folder) return std::optional<core::Root>(std::move(*folder));
    // Only ENOENT means that there are no instances yet. Other failures are handed on, so a folder
    // that can't be opened isn't taken for an empty one.
    if (folder.error().code() == ENOENT) return std::nullopt;
    return std::unexpected(core::CoreError(std::move(folder.error())));
}

json::Value optional_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

// Sums depth first, opening a Root for each subfolder. One that can't be listed or opened adds 0,
// as does one whose name name_path refuses, so the total can be lower than what is on disk. A
// folder with a 10-byte file, a link of size 7 and a subfolder holding 5 bytes gives 22.
std::uint64_t tree_size(const core::Root& folder) {
    std::uint64_t total = 0;
    auto entries = folder.list(std::nullopt);
    if (!entries) return 0;
    for (const auto& e : *entries) {
        // Files and links are both added with the entry's own size. Descending only into real
        // folders also keeps the recursion from running round a cycle of links.
        if (e.info.kind != core::EntryKind::Folder) {
            total += e.info.size;
        } else if (auto rel = name_path(e.name)) {
            if (auto sub = folder.sub(*rel)) total += tree_size(*sub);
        }
    }
    return total;
}

std::uint64_t dir_size(const core::Root& base, const core::RelPath& rel) {
    const auto top = base.info(rel);
    if (!top || !*top) return 0;
    // A plain file at rel gives 0: only a folder or a link has a size here.
    if ((*top)->kind != core::EntryKind::Folder) return (*top)->kind == core::EntryKind::Link ? (*top)->size : 0;
    auto folder = base.sub(rel);
    return folder ? tree_size(*folder) : 0;
}

std::expected<std::vector<InstanceInfo>, core::CoreError> list_instances(const core::Root& data) {
    auto instances = instances_folder(data);
    if (!instances) return std::unexpected(std::move(instances.error()));
    std::vector<InstanceInfo> out;
    if (!*instances) return out;
    auto entries = (*instances)->list(std::nullopt);
    if (!entries) return std::unexpected(core::CoreError(core::at_path((*instances)->path(), entries.error())));
    for (const auto& e : *entries) {
        if (e.info.kind != core::EntryKind::Folder && e.info.kind != core::EntryKind::Link) continue;
        // A link that leads to a folder is an instance kept on another disk.
        auto instance = (*instances)->sub_following(e.name);
        // Whatever can't be opened as a folder is passed over without an error, so one broken link
        // doesn't hide the other instances.
        if (!instance) continue;
        InstanceInfo info;
        info.client_id = core::utf8_lossy(e.name);
        // client_id may differ from the name on disk after the UTF-8 repair, so the raw name is
        // kept for later path lookups.
        info.name = e.name;
        info.linked = e.info.kind == core::EntryKind::Link;
        info.link_size = e.info.size;
        read_manifest(*instance, info);
        // Measures the game folder only, while build_stale_report measures the whole instance, so
        // the two sizes given for one instance can differ.
        info.size_bytes = dir_size(*instance, core::game_folder_in_instance());
        info.has_options = has_options(*instance);
        out.push_back(std::move(info));
    }
    // Compares bytes, so "Beta" comes before "alpha". Two names can become the same client_id once
    // invalid bytes are replaced; the stable sort leaves those in listing order.
    std::stable_sort(out.begin(), out.end(),
                     [](const InstanceInfo& a, const InstanceInfo& b) { return a.client_id < b.client_id; });
    return out;
}

std::expected<StaleReport, core::CoreError> build_stale_report(const core::Root& data,
                                                               std::span<const std::string> keep) {
    auto listed = list_instances(data);
    if (!listed) return std::unexpected(std::move(listed.error()));
    StaleReport report;
    // list_instances hands back no folder handle, so the folder is opened again to measure from.
    // It may have gone in the meantime, hence the test of *instances in the loop.
    auto instances = instances_folder(data);
    if (!instances) return std::unexpected(std::move(instances.error()));
    for (const auto& info : *listed) {
        // The match is exact, case included. With an empty keep every listed instance is stale.
        if (std::find(keep.begin(), keep.end(), info.client_id) != keep.end()) continue;
        // A linked instance goes as its link: its own size is what is freed.
        std::uint64_t size = info.link_size;
        // A real folder is measured in full. If its name gives no path, the entry's own size from
        // the listing stands.
        if (!info.linked && *instances)
            if (auto rel = name_path(info.name)) size = dir_size(**instances, *rel);
        report.instances.push_back({info.client_id, size});
        report.total_bytes += size;
    }
    for (std::string_view name : kExtraDirs) {
        const core::RelPath rel = core::fixed_path(name);
        // A link there is no folder of the launcher's: never followed, never removed.
        auto at = data.info(rel);
        if (!at) return std::unexpected(core::CoreError(core::at_path(data.at(rel), at.error())));
        // A folder that isn't there is no error and stays out of the report, so the clean-up is
        // asked to remove only what was found.
        if (!*at || (*at)->kind != core::EntryKind::Folder) continue;
        report.total_bytes += dir_size(data, rel);
        report.extra_dirs.emplace_back(name);
    }
    return report;
}

// The id is checked as text before the disk is touched, and the instance must exist before the
// lock is asked for, so an unknown id is answered with kNoInstance and not with kGameRunning.
std::expected<void, core::CoreError> delete_instance_dir(const core::Root& data, std::string_view id) {
    if (auto valid = validate_client_id(id); !valid) return valid;
    auto rel = name_path(id);
    if (!rel) return core::failure(fmt::format(fmt::runtime(kBadInstancePath), id));
    auto instances = instances_folder(data);
    if (!instances) return std::unexpected(std::move(instances.error()));
    if (!*instances || !(*instances)->sub_following(id))
        return core::failure(fmt::format(fmt::runtime(kNoInstance), id));
    // Never under a running game, of this run or another: the lock stays
    // taken while the folder goes, so no launch starts in it meanwhile.
    const auto held = lock_game_folder(data, id);
    if (!held) return core::failure(std::string(kGameRunning));
    // The folder and what it holds; a link (the instance itself included)
    // goes as a link, nothing behind one is touched.
    if (auto r = (*instances)->remove(*rel); !r) return std::unexpected(std::move(r.error()));
    return {};
}

std::expected<StaleReport, core::CoreError> cleanup_stale_files(const core::Root& data,
                                                                std::span<const std::string> keep) {
    // The report is made before anything is removed and returned unchanged, so its sizes are those
    // measured beforehand. Afterwards they couldn't be measured at all.
    auto report = build_stale_report(data, keep);
    if (!report) return report;
    // A stale folder a game runs in stops the clean-up before anything is removed.
    for (const auto& stale : report->instances)
        if (is_valid_client_id(stale.client_id) && game_folder_locked(data, stale.client_id))
            return core::failure(std::string(kGameRunning));
    // Each removal takes the lock for itself, since a game may start after the check above. That
    // ends the clean-up there, and folders already removed stay removed.
    for (const auto& stale : report->instances)
        if (auto removed = delete_instance_dir(data, stale.client_id); !removed)
            return std::unexpected(std::move(removed.error()));
    for (const auto& name : report->extra_dirs)
        if (auto removed = data.remove(core::fixed_path(name)); !removed)
            return std::unexpected(std::move(removed.error()));  // names the folder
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

// extraDirs carries names without sizes, yet totalBytes includes them: instances of 100 and 50
// bytes and an extra folder of 30 give 180, not 150.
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
