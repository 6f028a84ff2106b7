#include "links/links.hpp"

#include "text/utf8.hpp"

#include <system_error>

namespace orvalis::app {

void open_url(const AppState& state, std::string_view url) {
    // A NUL would cut the text on its way to the handler, and a line break
    // could make one link look like two.
    if (core::has_control_character(url)) return;
    (void)state.opener->open(url);
}

std::expected<void, core::CoreError> open_external(const AppState& state, std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return core::failure(std::string(kOnlyHttpLinks));
    if (core::has_control_character(url)) return core::failure(std::string(kOnlyHttpLinks));
    open_url(state, url);
    return {};
}

std::expected<void, core::CoreError> open_game_dir(const AppState& state) {
    // An absolute path cannot be mistaken for an option of the handler, and
    // it does not depend on the handler's working directory.
    std::error_code ec;
    fs::path dir = state.data_dir.empty() ? fs::current_path(ec) : fs::absolute(state.data_dir, ec);
    if (ec) dir = state.data_dir;
    if (auto opened = state.opener->open(dir.native()); !opened) return core::failure(std::move(opened.error()));
    return {};
}

}  // namespace orvalis::app
