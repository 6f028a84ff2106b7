#pragma once

// The start plan of a native (Hytale) client, and the preparations it makes
// on disk: the user data folder, the saved servers and the mods mirror.

#include "errors/errors.hpp"
#include "hytale/game_session.hpp"
#include "index/model.hpp"
#include "launch/native_plan.hpp"
#include "session/records.hpp"
#include "state/app_state.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

// The instance folder text of a game folder text: the text before the last
// '/' or '\' once trailing separators are gone (empty when that separator
// comes first); a text without any separator stays whole.
std::string instance_folder_text(std::string_view game_dir);

// The plan of a client whose id has been checked. Asks the game-session
// service only when an argument mentions ${identity_token} or
// ${session_token}; then creates the user data folder, merges the profile's
// servers into its ServerList.json and mirrors <game>/mods into
// <user>/Mods (neither of which can fail the plan). The running-games map is
// neither read nor changed.
//
// Failures, in order: the runtime id, the feature resolution, the JRE check,
// a binary or userDir that is no plain relative path, the game-session
// request, no launch block, a placeholder, the user data folder ("io: {}").
//
// With `renew`, a game-session request the service refuses (HTTP 401) leads
// to one renewal (renew(session)) and one more request with the renewed
// session, whose tokens then fill the arguments; no session from `renew`
// fails the plan with kSignInToPlay.
using SessionRenewal = std::function<std::optional<Session>(const Session&)>;
std::expected<core::NativePlan, core::CoreError> hytale_plan(
    const AppState& state, const core::ClientIndex& index, std::string_view client_id, const Session& session,
    const core::HttpLimits& session_limits = game_session_limits(), const SessionRenewal& renew = {});

}  // namespace orvalis::app
