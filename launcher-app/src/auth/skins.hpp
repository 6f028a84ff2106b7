#pragma once

// Skins and capes as data URLs, through a file cache under cache/skins that
// keeps each image with the entity tag of the reply that brought it and
// revalidates it on every call.

#include "json/value.hpp"
#include "state/app_state.hpp"

#include "errors/errors.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kSignInNeeded = "нужен вход";

// The uuid with every character but the ASCII letters and digits removed.
std::string texture_stem(std::string_view uuid);

// The image at `url` as a data URL: downloaded when the server has a new one
// (then kept as <name>.png with its tag in <name>.etag), the cached copy when
// the server answers 304, fails or cannot be reached; none when there is
// neither, or when a new image's body cannot be read. Calls for one texture
// name run one at a time.
// The images are kept in `cache/skins` of the data folder.
std::optional<std::string> cached_png(const AppState& state, std::string_view url, std::string_view texture_name);

// {"cape","model","skin"} of the signed-in user, or kSignInNeeded.
std::expected<json::Value, core::CoreError> get_skin_textures(AppState& state);
// The skin of a stored account as a data URL, or null; "нет такого аккаунта"
// for an id the store does not hold.
std::expected<json::Value, core::CoreError> get_account_skin(AppState& state, std::string_view user_id);

}  // namespace orvalis::app
