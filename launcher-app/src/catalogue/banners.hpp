#pragma once

// Client banner and icon images under the download base ("clients/..."),
// kept in <data>/cache/banners as "<id>-<stem>.png" with the server's entity
// tag beside it in "<id>-<stem>.etag", revalidated on every call and answered
// as a data URL. Without the server the cached copy answers, else nothing.

#include "errors/errors.hpp"
#include "state/app_state.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kBadBannerPath = "недопустимый путь баннера";

// The client id with everything but ASCII letters, digits, '-' and '_' dropped.
std::string banner_cache_id(std::string_view client_id);
// The last segment of the path ('/' or '\' separate; trailing separators and
// "." segments ignored) without its extension, filtered like the id.
std::string banner_cache_stem(std::string_view path);
// Begins with "clients/" and holds no "..".
bool is_banner_path(std::string_view path);

// The image as a data URL, none when there is neither an answer nor a cached
// copy; an error only for a refused path or a body that broke off after a 2xx.
std::expected<std::optional<std::string>, core::CoreError> get_banner_body(AppState& state, std::string_view client_id,
                                                                           std::string_view path);

}  // namespace orvalis::app
