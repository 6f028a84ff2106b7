#pragma once

// prepare_launch: the Minecraft plan of a client as JSON, without starting anything.

#include "errors/errors.hpp"
#include "json/value.hpp"
#include "state/app_state.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

// Checks the id, reads the installed manifest, picks the memory, needs a
// signed-in session and a client whose game is not running, builds the plan
// (rebuilding the natives folder) and answers plan_json with the session's
// access token hidden.
std::expected<json::Value, core::CoreError> prepare_launch_body(AppState& state, std::string_view client_id,
                                                                std::optional<std::uint32_t> memory_mb);

}  // namespace orvalis::app
