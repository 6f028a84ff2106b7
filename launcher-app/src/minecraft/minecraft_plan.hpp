#pragma once

// The Minecraft launch plan of an installed client: the Java program of its
// runtime, the JVM and game arguments, a freshly built natives folder and
// the authentication agent. It works from the installed manifest.json, never
// from a sync.

#include "errors/errors.hpp"
#include "index/model.hpp"
#include "json/value.hpp"
#include "launch/jvm_args.hpp"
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

// <data>/runtimes/<runtime>, or the refusal of a runtime id that is no plain
// relative path ("небезопасный путь: {}").
std::expected<std::filesystem::path, core::CoreError> runtime_folder(const AppState& state,
                                                                     const core::ClientIndex& index);

// The runtime's Java program when it is a regular file (links followed),
// else kJreMissing with its path.
std::expected<std::filesystem::path, core::CoreError> installed_java(const std::filesystem::path& runtime_dir,
                                                                     std::string_view os);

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
