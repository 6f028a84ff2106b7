#pragma once

// Starting the process of a launch plan: the JVM of a Minecraft client and
// the native program of a Hytale client, each with its output on pipes and
// handed to the console and exit tracking (game/game_process.hpp).

#include "errors/errors.hpp"
#include "game/games.hpp"
#include "launch/jvm_args.hpp"
#include "launch/native_plan.hpp"
#include "platform_id/platform_id.hpp"
#include "state/app_state.hpp"

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

// The argument file that earlier versions wrote into the game folder; one
// found there is removed before a JVM starts.
inline constexpr std::string_view kLaunchArgsName = ".launch.args";
// Where a JVM of Java 9 and later reads its arguments: a file in memory it
// inherits as its descriptor 3.
inline constexpr std::string_view kLaunchArgsDescriptor = "/proc/self/fd/3";
inline constexpr std::string_view kJavaStartFailed = "не удалось запустить java: {}";
inline constexpr std::string_view kNativeStartFailed = "не удалось запустить {}: {}";
// The argument file has one argument per line: such an argument cannot be
// written, and it is not shown (it may hold a token).
inline constexpr std::string_view kUnwritableLaunchArgument = "аргумент запуска содержит CR, LF или NUL";

// Environment variables through which a JVM would take options from outside the plan.
inline constexpr std::string_view kJvmOptionVariables[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"};

// One line of the argument file: every '\' doubled, every '"' as '\"', the
// whole in double quotes.
std::string quote_launch_arg(std::string_view arg);

// The argument file's text: the quoted lines joined by LF, none after the
// last. Refused when an argument holds CR, LF or NUL.
std::expected<std::string, core::CoreError> launch_args_text(std::span<const std::string> args);

// The JVM's arguments in order: jvmArgs, mainClass, gameArgs.
std::vector<std::string> jvm_command_args(const core::JvmPlan& plan);

// The arguments without every "-cp" and "-classpath" and the one argument
// after each (Java 8 and earlier take the class path from CLASSPATH).
std::vector<std::string> without_classpath_option(std::span<const std::string> args);

// The JVM's environment from the launcher's "NAME=value" entries: without the
// option variables, and for Java 8 and earlier (0 included) with CLASSPATH
// set to the plan's entries joined by the platform's separator.
std::vector<std::string> jvm_environment(std::vector<std::string> launcher_env, const core::JvmPlan& plan,
                                         const core::PlatformId& platform = core::current_platform());

// Starts the JVM for the client whose slot the launch holds. Java 9 and later
// get the single argument "@/proc/self/fd/3": the argument file's text in a
// sealed file in memory that only the game holds, so no token is ever on
// disk. A `.launch.args` left in the game folder is removed first.
std::expected<void, core::CoreError> spawn_jvm(std::shared_ptr<AppState> state, GameSlot slot,
                                               const core::JvmPlan& plan);

// Starts the native program for the client whose slot the launch holds,
// after creating the working and the player's folders, with the launcher's
// environment.
std::expected<void, core::CoreError> spawn_native(std::shared_ptr<AppState> state, GameSlot slot,
                                                  const core::NativePlan& plan);

}  // namespace orvalis::app
