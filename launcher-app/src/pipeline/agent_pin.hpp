#pragma once

// The authentication agent the remote configuration pins: its path under
// `agents/` and its SHA-256, as the last sync that read the configuration
// found them. A launch runs an agent only when the file at one of the two
// agent names is the one this record pins, checked again at the launch; a
// jar that no configuration named (a leftover `authagent.jar`, a file put
// there by hand) is never run.

#include "fsutil/root.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

// "<sha256> <path>\n", written by the sync through the atomic writer.
inline constexpr std::string_view kAgentPinPath = "config/agent-pin";

struct AgentPin {
    std::string path;    // checked relative path below the data folder
    std::string sha256;  // 64 hex digits
};

// Records `pin` (its path already checked, its digest 64 hex digits).
void remember_agent_pin(const core::Root& data, const AgentPin& pin);
// Removes the record: the configuration pins no agent now.
void forget_agent_pin(const core::Root& data);
// The record, or none when there is none or it is not of the written form.
std::optional<AgentPin> read_agent_pin(const core::Root& data);

// The agent jar to run: `agents/authagent.jar`, else
// `agents/authlib-injector.jar`, whichever the record pins and whose content,
// read with no link on the way or at its name, has the pinned digest; else
// none.
std::optional<core::RelPath> pinned_agent_jar(const core::Root& data);

}  // namespace orvalis::app
