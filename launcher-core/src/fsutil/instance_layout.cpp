/*
 * Builds the places of one client's files in two ways: as plain path text, which touches no disk
 * and checks no id, and as open roots reached from the data folder's descriptor. The second way
 * runs in steps: layout_folder opens `instances`, open_instance goes one component further, and
 * open_game_folder starts from the root that gave. Both draw on the same name constants, so text
 * and descriptors agree.
 */
#include "fsutil/instance_layout.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace orvalis::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstances = "instances";
constexpr std::string_view kInstancesPrefix = "instances/";
constexpr std::string_view kGame = "main";
constexpr std::string_view kManifest = "manifest.json";
constexpr std::string_view kOptions = "options.json";

}  // namespace

fs::path instances_folder(const fs::path& data_dir) { return data_dir / kInstances; }

fs::path instance_folder(const fs::path& data_dir, std::string_view id) {
    return instances_folder(data_dir) / fs::path(id);
}

fs::path instance_game_folder(const fs::path& data_dir, std::string_view id) {
    return instance_folder(data_dir, id) / kGame;
}

fs::path instance_manifest_path(const fs::path& data_dir, std::string_view id) {
    return instance_folder(data_dir, id) / kManifest;
}

fs::path instance_options_path(const fs::path& data_dir, std::string_view id) {
    return instance_folder(data_dir, id) / kOptions;
}

// Made on the first call and kept until exit, so the reference stays good; fixed_path aborts on a
// literal that fails the path check.
const RelPath& game_folder_in_instance() {
    static const RelPath rel = fixed_path(kGame);
    return rel;
}

const RelPath& manifest_in_instance() {
    static const RelPath rel = fixed_path(kManifest);
    return rel;
}

const RelPath& options_in_instance() {
    static const RelPath rel = fixed_path(kOptions);
    return rel;
}

std::string_view instances_prefix() { return kInstancesPrefix; }

std::string instance_game_prefix(std::string_view id) {
    std::string prefix;
    // The 2 is for the slashes around `main`: id "abc" takes 10 + 3 + 4 + 2 = 19 bytes, the length
    // of "instances/abc/main/".
    prefix.reserve(kInstancesPrefix.size() + id.size() + kGame.size() + 2);
    prefix.append(kInstancesPrefix).append(id).append("/").append(kGame).append("/");
    return prefix;
}

std::expected<Root, OsError> layout_folder(const Root& data, const RelPath& rel, FolderOpen how) {
    if (how == FolderOpen::Create) {
        // make_dirs already names the place in its error, so it passes unchanged; sub gives the
        // bare system error, wrapped below.
        if (auto made = data.make_dirs(rel); !made) return std::unexpected(std::move(made.error()));
    }
    auto folder = data.sub(rel);
    if (!folder) return std::unexpected(file_failure(FileAction::Open, data.shown(rel), folder.error()));
    return folder;
}

std::expected<Root, OsError> open_instance(const Root& data, std::string_view id, FolderOpen how) {
    auto rel = checked_relative_path(id);
    // The last test refuses respelled ids: "abc/" and "./abc" both canonicalize to "abc", which
    // has no slash but differs from the id given.
    if (!rel || rel->text().find('/') != std::string::npos || rel->text() != id)
        return std::unexpected(OsError::from_errno(EINVAL));
    static const RelPath kInstancesRel = fixed_path(kInstances);
    auto instances = layout_folder(data, kInstancesRel, how);
    if (!instances) return instances;
    const std::string place = data.shown(join(kInstancesRel, *rel));
    // EEXIST also covers a link standing there, which is kept for the next open to follow; a
    // dangling one then fails with ENOENT.
    if (how == FolderOpen::Create && ::mkdirat(instances->fd(), rel->text().c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(file_failure(FileAction::CreateFolder, place, OsError::from_errno(errno)));
    auto instance = instances->sub_following(rel->text());
    if (!instance) return std::unexpected(file_failure(FileAction::Open, place, instance.error()));
    return instance;
}

std::expected<Root, OsError> open_game_folder(const Root& instance, FolderOpen how) {
    return layout_folder(instance, game_folder_in_instance(), how);
}

}  // namespace orvalis::core
