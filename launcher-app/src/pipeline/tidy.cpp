#include "pipeline/tidy.hpp"

#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>

namespace orvalis::app {

namespace {

bool ends_with_tmp(std::string_view name) { return name.ends_with(".tmp"); }

// The pid part of "<name>.<pid>.<hex>.tmp", the shape earlier versions gave
// unique temporary names; empty for another shape.
std::string_view old_temp_pid(std::string_view name) {
    if (name.size() < 6) return {};
    const auto tail = name.rfind('.', name.size() - 5);
    if (tail == std::string_view::npos || tail == 0) return {};
    const auto head = name.rfind('.', tail - 1);
    if (head == std::string_view::npos) return {};
    return name.substr(head + 1, tail - head - 1);
}

// "<name>.<pid>.<hex>.tmp" and "<name>.tmp", as earlier versions named the
// temporary files of the launcher's own documents; one whose writer still
// runs stays.
bool is_old_temp_of(std::string_view name, std::string_view file) {
    return name.size() > file.size() + 1 && name.starts_with(file) && name[file.size()] == '.' && ends_with_tmp(name) &&
           !core::writer_alive(old_temp_pid(name));
}

bool is_old_cache_temp(std::string_view name) { return ends_with_tmp(name) && !core::writer_alive(old_temp_pid(name)); }

bool is_old_instance_temp(std::string_view name) {
    return is_old_temp_of(name, core::manifest_in_instance().text()) ||
           is_old_temp_of(name, core::options_in_instance().text());
}
bool is_old_config_temp(std::string_view name) {
    return is_old_temp_of(name, "settings.json") || is_old_temp_of(name, "session.bin");
}
bool is_old_runtime_temp(std::string_view name) { return is_old_temp_of(name, ".platform"); }

}  // namespace

bool is_staging_name(std::string_view name) { return name.ends_with(".staging") || name.ends_with(".staging.old"); }

void remove_runtime_leftovers(const core::Root& data) {
    static const core::RelPath kRuntimes = core::fixed_path("runtimes");
    core::remove_leftovers(data, kRuntimes, is_staging_name);
    auto runtimes = data.sub(kRuntimes);
    if (!runtimes) return;
    auto entries = runtimes->list(std::nullopt);
    if (!entries) return;
    for (const auto& e : *entries) {
        if (e.info.kind != core::EntryKind::Folder) continue;
        if (auto rel = core::checked_relative_path(e.name); rel && rel->text() == e.name)
            core::remove_leftovers(*runtimes, *rel, is_old_runtime_temp);
    }
}

void remove_sync_leftovers(const core::Root& data, std::string_view client_id,
                           std::span<const core::DownloadJob> jobs) {
    core::remove_leftovers(data, std::nullopt);
    core::remove_leftovers(data, core::fixed_path("cache"), is_old_cache_temp);
    core::remove_leftovers(data, core::fixed_path("config"), is_old_config_temp);
    core::remove_leftovers(data, core::fixed_path("agents"));
    // The asset index is fetched alone, outside the bulk batch.
    core::remove_leftovers(data, core::fixed_path("assets/indexes"));
    if (auto instance = core::open_instance(data, client_id, core::FolderOpen::Existing)) {
        core::remove_leftovers(*instance, std::nullopt, is_old_instance_temp);
    }
    // Each folder a download went to, once, below the job's own root (the
    // game folder's may be on another disk).
    std::set<std::pair<const core::Root*, std::string>> seen;
    for (const auto& job : jobs) {
        if (job.root == nullptr) continue;
        const auto folder = core::parent_of(job.place);
        if (!seen.emplace(job.root, folder ? folder->text() : std::string()).second) continue;
        core::remove_leftovers(*job.root, folder);
    }
}

}  // namespace orvalis::app
