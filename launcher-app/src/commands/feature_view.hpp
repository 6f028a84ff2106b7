#pragma once

// The feature list of the client settings screen and the player's switches:
// get_features and set_features.

#include "errors/errors.hpp"
#include "feature_rules/features.hpp"
#include "fsutil/root.hpp"
#include "index/model.hpp"
#include "json/value.hpp"
#include "platform_id/platform_id.hpp"
#include "state/app_state.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kLockedByPermission = "доступно с правом {}";
inline constexpr std::string_view kNoFeature = "нет фичи {}";
inline constexpr std::string_view kNoFeaturePermission = "нет права {} для фичи {}";
inline constexpr std::string_view kFeatureNotManaged = "фича {} не управляется пользователем";

// The signed-in player's permissions, asked afresh by each step that needs them.
using PermissionSource = std::function<core::PermissionSet()>;

// {"groups":[{"id","name"}...],"features":[{"id","name","info","group","enabled","locked","lockedReason"}...]}
// over the stored choices resolved with `permissions`; only visible features are listed.
std::expected<json::Value, core::CoreError> features_view(const core::Root& data, const core::ClientIndex& index,
                                                          std::string_view client_id,
                                                          const core::PermissionSet& permissions,
                                                          const core::PlatformId& platform = core::current_platform());

std::expected<json::Value, core::CoreError> get_features_blocking(AppState& state, std::string_view client_id,
                                                                  const PermissionSource& permissions);

// Checks every change, propagates it, and saves the effective choices only
// when they resolve; one call per client at a time from reading to the rename.
std::expected<json::Value, core::CoreError> set_features_blocking(AppState& state, std::string_view client_id,
                                                                  const core::ChoiceMap& changes,
                                                                  const PermissionSource& permissions);

}  // namespace orvalis::app
