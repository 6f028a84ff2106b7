#include "platform/data_folder.hpp"

namespace orvalis::platform {

namespace fs = std::filesystem;

std::optional<fs::path> user_data_folder(const EnvLookup& env) {
    // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return fs::path(*xdg);
    if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share";
    return std::nullopt;
}

fs::path temp_folder(const EnvLookup& env) {
    if (auto tmp = env("TMPDIR"); tmp && !tmp->empty()) return fs::path(*tmp);
    return fs::path("/tmp");
}

}  // namespace orvalis::platform
