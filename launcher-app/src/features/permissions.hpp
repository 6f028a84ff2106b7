#pragma once

// The signed-in player's permissions, as the feature rules see them.

#include "feature_rules/features.hpp"
#include "state/app_state.hpp"

namespace orvalis::app {

// The permissions of the current valid session's user; empty when nobody is
// signed in or the session cannot be renewed. Never fails.
core::PermissionSet user_permissions(AppState& state);

}  // namespace orvalis::app
