#pragma once

// The token options of a client's launch: the options that its index's
// argument templates fill from a token placeholder, so that a support archive
// masks their values in the client's logs whichever run wrote them.

#include "index/model.hpp"
#include "state/app_state.hpp"

#include <optional>
#include <string>
#include <vector>

namespace orvalis::app {

// The token options of every argument list of the index: the version's JVM
// and game arguments (conditional values included), `minecraftArguments`,
// the profile's JVM and game arguments, its features' arguments and the
// native launch's arguments. Each list is looked at on its own.
std::vector<std::string> index_token_options(const core::ClientIndex& index);

// The token options of the installed index of the client; none without a
// client or an installed index that reads.
std::vector<std::string> installed_token_options(const AppState& state, const std::optional<std::string>& client_id);

}  // namespace orvalis::app
