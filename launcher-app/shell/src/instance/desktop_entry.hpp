#pragma once

// The launcher's URL schemes registered with the desktop: a desktop entry
// "<identifier>.desktop" in the user's applications folder that names the
// executable as the handler of x-scheme-handler/<scheme>.

#include "platform/environment.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvalis::shell {

// $XDG_DATA_HOME/applications when XDG_DATA_HOME is absolute, else
// $HOME/.local/share/applications; none without either.
std::optional<std::filesystem::path> applications_folder(const platform::EnvLookup& env);

// The Exec value that starts `executable` with the opened link as its one
// argument: the path in double quotes (", `, $ and \ escaped inside them,
// % doubled, then every \ doubled as the entry's string rule wants), a space
// and %u. Fails for a path that is not UTF-8 or holds control characters,
// which an entry cannot carry.
std::expected<std::string, std::string> exec_line_value(const std::filesystem::path& executable);

// The whole entry.
std::expected<std::string, std::string> desktop_entry_text(std::string_view name, const std::filesystem::path& executable,
                                                           std::span<const std::string> schemes);

// Writes the entry through a temporary sibling; the error says why it could not.
std::expected<void, std::string> register_url_schemes(std::string_view identifier, std::string_view name,
                                                      const std::filesystem::path& executable,
                                                      std::span<const std::string> schemes,
                                                      const platform::EnvLookup& env);

}  // namespace orvalis::shell
