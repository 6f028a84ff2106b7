#pragma once

// The launch of an installed client, for either game: from the installed
// manifest to a started game whose console and end are watched.

#include "errors/errors.hpp"
#include "launch/jvm_args.hpp"
#include "launch/native_plan.hpp"
#include "state/app_state.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kNativeSummary = "запуск игры: {} · аргументов {} · данные игрока {}";
inline constexpr std::string_view kJvmSummary =
    "запуск JVM: {} · память {} · JVM-аргументов {} · classpath {} записей · {}";
inline constexpr std::string_view kMemoryMb = "{} МБ";
inline constexpr std::string_view kProfileDefaultMemory = "по умолчанию профиля";

// The "launching" detail of each plan; the memory is the chosen one, before
// the plan bounds it by the profile.
std::string launch_summary(const core::NativePlan& plan);
std::string launch_summary(const core::JvmPlan& plan, std::optional<std::uint32_t> memory_mb);

// The whole launch: id, launcher version, installed manifest, memory,
// session, the plan of the profile's game, "launching", the start. For both
// games this takes the client's slot in the running games (game/games.hpp)
// and hands it to the start, which registers the game in it, so two
// overlapping launches of one client never both start a game. A Minecraft
// launch takes it before its plan, which rebuilds the natives folder; a
// Hytale launch after "launching", as its plan and announcement come first
// even for a client whose game runs.
std::expected<void, core::CoreError> launch_body(std::shared_ptr<AppState> state, std::string_view client_id,
                                                 std::optional<std::uint32_t> memory_mb);

}  // namespace orvalis::app
