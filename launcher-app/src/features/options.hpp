#pragma once

// The player's feature choices of one client, <data>/instances/<id>/options.json,
// and the enabled set that the sync and the launch use.

#include "errors/errors.hpp"
#include "feature_rules/features.hpp"
#include "fsutil/root.hpp"
#include "index/model.hpp"
#include "platform_id/platform_id.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::app {

// The typed reading ("struct Options", the array form accepted, the last of a
// repeated choice kept): any fault gives no choices.
core::ChoiceMap read_options(std::string_view text);
// Below the data folder `data`: none when the instance is not there or is
// reached only through a link.
core::ChoiceMap load_options(const core::Root& data, std::string_view client_id);

// The lenient reading: any JSON object whose last `features` member is an
// object of booleans; anything else gives no choices.
core::ChoiceMap read_options_lenient(std::string_view text);

// {"features": {...}} pretty, two spaces, no final line feed.
std::string options_json(const core::ChoiceMap& choices);

// Through a temporary sibling and a rename; the caller keeps one save per client at a time.
std::expected<void, core::CoreError> save_options(const core::Root& data, std::string_view client_id,
                                                  const core::ChoiceMap& choices);

// The context of a client's index: the platform's os, the given permissions,
// the version block's Java major (0 without one).
core::FeatureContext feature_context(const core::ClientIndex& index, core::PermissionSet permissions,
                                     const core::PlatformId& platform = core::current_platform());

// The enabled set with no permissions (sync and launch), over the lenient reading.
std::expected<core::EnabledSet, core::CoreError> enabled_features(
    const core::Root& data, std::string_view client_id, const core::ClientIndex& index,
    const core::PlatformId& platform = core::current_platform());

}  // namespace orvalis::app
