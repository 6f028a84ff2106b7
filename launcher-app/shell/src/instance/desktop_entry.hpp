#pragma once

// The launcher's URL schemes registered with the desktop: a desktop entry
// "<identifier>.desktop" in the user's applications folder that names the
// executable as the handler of x-scheme-handler/<scheme>, made this user's
// default handler of each scheme in mimeapps.list (as `xdg-mime default` and
// GIO do), and the folder's applications cache refreshed.

#include "errors/errors.hpp"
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

// $XDG_CONFIG_HOME/mimeapps.list when XDG_CONFIG_HOME is absolute, else
// $HOME/.config/mimeapps.list; none without either.
std::optional<std::filesystem::path> mimeapps_file(const platform::EnvLookup& env);

// The Exec value that starts `executable` with the opened link as its one
// argument: the path, a space and %u. The path stays bare when it holds none
// of the characters the entry rules reserve (xdg-open's own parser, in
// xdg-utils 1.1.3, cannot read a quoted one); otherwise it is put in double
// quotes (", `, $ and \ escaped inside them, then every \ doubled as the
// entry's string rule wants). A literal % is doubled either way. Fails for a
// path that is not UTF-8 or holds control characters, which an entry cannot
// carry.
std::expected<std::string, core::CoreError> exec_line_value(const std::filesystem::path& executable);

// `mimeapps` (the file's text, maybe empty) with `desktop_id` as the only
// default application of each of `mime_types` in its [Default Applications]
// group, made when missing. Every other line, comments and other groups
// included, is kept as it was.
std::string with_default_handler(std::string_view mimeapps, std::span<const std::string> mime_types,
                                 std::string_view desktop_id);

// The class of the launcher's windows (WM_CLASS): docks group the windows
// under the entry whose StartupWMClass names it.
inline constexpr std::string_view kWindowClass = "orvalis";

// The whole entry; `icon` is the name of its icon in the icon theme.
std::expected<std::string, core::CoreError> desktop_entry_text(std::string_view name,
                                                               const std::filesystem::path& executable,
                                                               std::span<const std::string> schemes,
                                                               std::string_view icon);

// $XDG_DATA_HOME/icons/hicolor/256x256/apps/<identifier>.png (else below
// $HOME/.local/share), the icon of the entry in the user's hicolor theme;
// none without either.
std::optional<std::filesystem::path> icon_file(std::string_view identifier, const platform::EnvLookup& env);

// Writes `png` (a 256 x 256 image) there, through a temporary sibling and a
// rename; an icon with these bytes already in place is left alone.
std::expected<void, core::CoreError> install_icon(std::string_view identifier, std::string_view png,
                                                  const platform::EnvLookup& env);

// The path the entry's Exec names: `executable` itself when its path needs
// neither quotes nor a doubled %, else a link to it kept at
// "<data home>/<identifier>/orvalis" (the parent of applications_folder),
// made or repointed here, so that the desktop's tools, which read a quoted
// or %-holding Exec each in their own way (xdg-open 1.1.3 not at all), start
// it. `executable` itself again when no plain link can be had.
std::filesystem::path entry_executable(std::string_view identifier, const std::filesystem::path& executable,
                                       const platform::EnvLookup& env);

// Writes the entry (Exec through entry_executable), then the default-handler lines of mimeapps.list (each
// through a temporary sibling and a rename; a mimeapps.list that is a link
// has its target rewritten, so a linked configuration stays linked), then
// runs `update-desktop-database` on the applications folder when it is on
// PATH and waits for it. The error says why it could not; a missing or
// failing cache tool is no error.
std::expected<void, core::CoreError> register_url_schemes(std::string_view identifier, std::string_view name,
                                                          const std::filesystem::path& executable,
                                                          std::span<const std::string> schemes,
                                                          const platform::EnvLookup& env);

}  // namespace orvalis::shell
