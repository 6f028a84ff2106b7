#pragma once

// The Minecraft launch plan of an installed client: the Java program of its
// runtime, the JVM and game arguments, a freshly built natives folder and
// the authentication agent. It works from the installed manifest.json, never
// from a sync.

#include "errors/errors.hpp"
#include "index/model.hpp"
#include "json/value.hpp"
#include "launch/jvm_args.hpp"
#include "runtime/platform.hpp"
#include "session/records.hpp"
#include "state/app_state.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kSignInToPlay = "нужен вход для запуска игры";
// The Java program's path in the system's own form.
inline constexpr std::string_view kJreMissing = "JRE не установлен: {} (сначала sync_and_verify)";

// The session variables of the signed-in account.
core::LaunchVars placeholder_vars(const Session& session);

// <data>/runtimes/<runtime>: its path, and the folder opened with no link
// on the way when it can be (none when it is missing or a link stands on
// the way); the refusal of a runtime id that is no plain relative path
// ("небезопасный путь: {}").
struct RuntimeFolder {
    std::filesystem::path path;
    std::optional<core::Root> root;
};
std::expected<RuntimeFolder, core::CoreError> runtime_folder(const AppState& state, const core::ClientIndex& index);

// The platform the runtime was installed for (the native one without a folder).
core::Platform runtime_platform_of(const RuntimeFolder& runtime);

// The runtime's Java program when a regular file itself stands there, with
// no link on the way or at its name (the program the game runs is never a
// link), else kJreMissing with its path.
std::expected<std::filesystem::path, core::CoreError> installed_java(const RuntimeFolder& runtime, std::string_view os);

// <data>/agents/authagent.jar, else <data>/agents/authlib-injector.jar:
// the one the last sync's configuration pinned, when its content still has
// the pinned digest and no link stands on the way or at its name; else none
// (pinned_agent_jar).
std::optional<std::filesystem::path> auth_agent_jar(const AppState& state);

// The plan of a client whose id has been checked. `memory_mb` none: the
// profile's default heap. The running-games map is neither read nor
// changed: the caller decides whether the client may start.
//
// Failures, in the order they can occur: the runtime id, the feature
// resolution, kJreMissing, no version block, a library, guard, client jar or
// feature class-path entry that is no plain relative path, a placeholder,
// "natives: {}" with the extraction's text.
std::expected<core::JvmPlan, core::CoreError> minecraft_plan(const AppState& state, const core::ClientIndex& index,
                                                             std::string_view client_id,
                                                             std::optional<std::uint32_t> memory_mb,
                                                             const Session& session);

// {"javaBin","javaMajor","jvmArgs","classpath","mainClass","gameArgs","gameDir","nativesDir"}
// in that order, nativesDir null when absent. Every occurrence of `secret`
// (when not empty) in a text reads "***".
json::Value plan_json(const core::JvmPlan& plan, std::string_view secret);

}  // namespace orvalis::app
