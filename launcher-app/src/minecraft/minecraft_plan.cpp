/*
 * Turns an installed client's index, a session and an optional heap size into a JvmPlan, and
 * renders such a plan as JSON with a secret blanked out. minecraft_plan drives the work: the
 * runtime folder gives the platform, the platform decides where the Java program is looked for and
 * which libraries count, and the checked index then feeds build_jvm_args. Only once the arguments
 * stand are the natives extracted and the agent appended. The plan may hold the real access token;
 * plan_json masks copies and leaves the plan as it was.
 */
#include "minecraft/minecraft_plan.hpp"

#include "pipeline/agent_pin.hpp"

#include "features/options.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
#include "index/rules.hpp"
#include "launch/natives.hpp"
#include "platform_id/platform_id.hpp"
#include "runtime/platform.hpp"
#include "runtime/runtime.hpp"

#include <fmt/format.h>

#include <fcntl.h>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;

// Only the refusal matters here: the checked path is dropped, and later steps go on using the
// index's own text.
std::expected<void, core::CoreError> check_path(std::string_view path) {
    if (auto rel = core::checked_relative_path(path); !rel) return std::unexpected(rel.error());
    return {};
}

// Every path of the index that the plan joins to a folder: the libraries the
// class path or the natives folder take, the client jar, the guard and the
// enabled features' class-path entries.
std::expected<void, core::CoreError> check_index_paths(const core::ClientIndex& index, const core::EnabledSet& enabled,
                                                       const core::PlatformId& platform) {
    // The index must have a version block; minecraft_plan makes sure of that before it calls this.
    const core::VersionBlock& version = *index.version;
    for (const core::Library& lib : version.libraries) {
        if (!lib.classpath && !lib.natives) continue;
        // A library ruled out for this platform is passed over, so a bad path in it does not
        // refuse the launch.
        if (!core::rules_allow(lib.rules, platform)) continue;
        if (auto r = check_path(lib.path); !r) return r;
    }
    if (auto r = check_path(version.client_jar.path); !r) return r;
    if (index.guard)
        if (auto r = check_path(index.guard->path); !r) return r;
    for (const core::Feature& feature : index.profile.features) {
        if (!enabled.contains(feature.id)) continue;
        for (const core::FeatureAction& action : feature.actions)
            if (action.kind == core::FeatureActionKind::Classpath)
                for (const std::string& path : action.items)
                    if (auto r = check_path(path); !r) return r;
    }
    return {};
}

// The search resumes behind the three stars just written, so a secret that itself occurs in "***"
// cannot loop forever. With the secret "abc", "t=abc&abc" is hit at 2, searched again from 5, hit
// at 6, and ends as "t=***&***". An empty secret would match at every position, hence the early
// return.
void mask(std::string& text, std::string_view secret) {
    if (secret.empty()) return;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
}

json::Value masked(std::string text, std::string_view secret) {
    mask(text, secret);
    return json::Value(std::move(text));
}

json::Array masked_list(const std::vector<std::string>& items, std::string_view secret) {
    json::Array out;
    out.reserve(items.size());
    for (const std::string& item : items) out.push_back(masked(item, secret));
    return out;
}

// The natives of the client's libraries into `instances/<id>/main/natives`:
// the data folder and the game folder opened as roots, so nothing is read
// or written through a link below them.
std::expected<void, core::NativesError> extract_natives_for(const AppState& state, const core::Root& game,
                                                            const core::VersionBlock& version,
                                                            const core::PlatformId& platform) {
    auto data = state.data();
    // The data folder's failure is rewrapped as a natives error, so the caller has one error type
    // to put behind "natives: ".
    if (!data) return std::unexpected(core::NativesError::io(core::OsError::from_message(data.error().text())));
    return core::extract_natives(**data, version, platform, game);
}

}  // namespace

core::LaunchVars placeholder_vars(const Session& session) {
    return core::placeholder_vars(session.user.username, session.user.uuid, session.access_token);
}

std::expected<RuntimeFolder, core::CoreError> runtime_folder(const AppState& state, const core::ClientIndex& index) {
    auto rel = core::checked_relative_path(index.profile.runtime);
    if (!rel) return std::unexpected(rel.error());
    static const core::RelPath kRuntimes = core::fixed_path("runtimes");
    // The path is filled in even when the folder cannot be opened, because installed_java needs it
    // to name the missing program. A failed opening is therefore no error here; it only leaves
    // `root` empty.
    RuntimeFolder out{rel->under(state.data_dir / kRuntimes.text()), std::nullopt};
    if (auto data = state.data()) {
        if (auto opened = (*data)->sub(core::join(kRuntimes, *rel))) out.root.emplace(std::move(*opened));
    }
    return out;
}

core::Platform runtime_platform_of(const RuntimeFolder& runtime) {
    if (!runtime.root) return core::native_platform();
    return core::installed_platform(*runtime.root, core::native_platform());
}

std::expected<fs::path, core::CoreError> installed_java(const RuntimeFolder& runtime, std::string_view os) {
    if (runtime.root) {
        const core::RelPath java = core::java_binary(*runtime.root, os);
        if (runtime.root->is_file(java)) return runtime.root->at(java);
    }
    // This path serves the message only: it is composed without looking into the folder, so it
    // exists for a missing runtime too.
    const fs::path java = core::plain_java_binary(os).under(runtime.path);
    return core::failure(fmt::format(fmt::runtime(kJreMissing), java.string()));
}

std::optional<fs::path> auth_agent_jar(const AppState& state) {
    auto data = state.data();
    if (!data) return std::nullopt;
    auto rel = pinned_agent_jar(**data);
    if (!rel) return std::nullopt;
    return (*data)->at(*rel);
}

std::expected<core::JvmPlan, core::CoreError> minecraft_plan(const AppState& state, const core::ClientIndex& index,
                                                             std::string_view client_id,
                                                             std::optional<std::uint32_t> memory_mb,
                                                             const Session& session) {
    auto runtime_dir = runtime_folder(state, index);
    if (!runtime_dir) return std::unexpected(std::move(runtime_dir.error()));
    // The runtime's platform can differ from the launcher's own, so it has to be known before any
    // library rule is judged or the Java program is looked up.
    const core::Platform platform = runtime_platform_of(*runtime_dir);
    // The build's descriptor (class-path separator, Java program) with the
    // runtime's own os and arch for the rules.
    core::PlatformId descriptor = core::current_platform();
    descriptor.os = platform.os;
    descriptor.arch = platform.arch;

    // The game folder is made when missing, as a launch makes it anyway; a
    // link at it or on the way to it is refused before anything is read.
    auto game = game_root(state, client_id, core::FolderOpen::Create);
    if (!game) return std::unexpected(std::move(game.error()));
    auto data = state.data();
    if (!data) return std::unexpected(std::move(data.error()));
    auto enabled = enabled_features(**data, client_id, index);
    if (!enabled) return std::unexpected(std::move(enabled.error()));
    auto java = installed_java(*runtime_dir, platform.os);
    if (!java) return std::unexpected(std::move(java.error()));
    const core::LaunchVars vars = placeholder_vars(session);

    // This has to stay ahead of check_index_paths and the natives extraction, which both
    // dereference the version block unasked.
    if (!index.version) return core::failure(core::LaunchError{core::LaunchError::NoVersionBlock{}}.text());
    // Nothing from the index may be joined to a folder before this passes; the guard's path is
    // joined to the data folder right below.
    if (auto checked = check_index_paths(index, *enabled, descriptor); !checked)
        return std::unexpected(std::move(checked.error()));

    const fs::path& game_dir = game->path();
    const std::string data_text = core::path_to_slash(state.data_dir);
    // A given `memory_mb` goes in as it is, with no comparison against the profile's bounds, so
    // those are the caller's business. With a default of 2048, none gives 2048 and 3000 stays
    // 3000. Without a guard, `guard_agent` is the empty string.
    const core::LaunchInputs inputs{
        .java_bin = core::path_to_slash(*java),
        .data_dir = data_text,
        .game_dir = core::path_to_slash(game_dir),
        .guard_agent = index.guard ? core::path_to_slash(state.data_dir / fs::path(index.guard->path)) : std::string(),
        .index = index,
        .enabled_features = *enabled,
        .platform = descriptor,
        .vars = vars,
        .memory_mb = memory_mb.value_or(index.profile.jvm.memory.default_mb),
    };
    auto plan = core::build_jvm_args(inputs);
    if (!plan) return std::unexpected(std::move(plan.error()));

    // Extraction comes after the arguments are built, so a plan that fails there leaves the
    // natives folder as it was. A plan without a natives folder extracts nothing.
    if (plan->natives_dir) {
        auto natives = extract_natives_for(state, *game, *index.version, descriptor);
        if (!natives) return core::failure(fmt::format("natives: {}", natives.error().text()));
    }

    // The JVM hands the text behind "=" to the agent as its options, here the API address. The
    // argument is appended to the finished list, so build_jvm_args never sees it. When no pinned
    // jar is found, the plan still succeeds without it.
    if (auto jar = auth_agent_jar(state))
        plan->jvm_args.push_back(fmt::format("-javaagent:{}={}/yggdrasil", core::path_to_slash(*jar), api_base(state)));
    return std::move(*plan);
}

json::Value plan_json(const core::JvmPlan& plan, std::string_view secret) {
    json::Record out;
    out.push_back("javaBin", masked(plan.java_bin, secret));
    out.push_back("javaMajor", json::Value(plan.java_major));
    out.push_back("jvmArgs", masked_list(plan.jvm_args, secret));
    out.push_back("classpath", masked_list(plan.classpath, secret));
    out.push_back("mainClass", masked(plan.main_class, secret));
    out.push_back("gameArgs", masked_list(plan.game_args, secret));
    out.push_back("gameDir", masked(plan.game_dir, secret));
    out.push_back("nativesDir", plan.natives_dir ? masked(*plan.natives_dir, secret) : json::Value());
    return json::Value(std::move(out));
}

}  // namespace orvalis::app
