#include "instance/desktop_entry.hpp"

#include "fsutil/fsutil.hpp"
#include "text/utf8.hpp"

#include <fmt/format.h>

namespace orvalis::shell {

namespace fs = std::filesystem;

std::optional<fs::path> applications_folder(const platform::EnvLookup& env) {
    if (auto data = env("XDG_DATA_HOME"); data && !data->empty() && fs::path(*data).is_absolute()) {
        return fs::path(*data) / "applications";
    }
    if (auto home = env("HOME"); home && !home->empty() && fs::path(*home).is_absolute()) {
        return fs::path(*home) / ".local" / "share" / "applications";
    }
    return std::nullopt;
}

std::expected<std::string, std::string> exec_line_value(const fs::path& executable) {
    const std::string& path = executable.native();
    if (!core::is_valid_utf8(path)) return std::unexpected(fmt::format("{}: not UTF-8", core::utf8_lossy(path)));
    std::string quoted = "\"";
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return std::unexpected(fmt::format("{}: holds a control character", path));
        switch (c) {
            case '"':
            case '`':
            case '$':
                quoted += '\\';
                quoted += c;
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '%':
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    // The string rule of the entry comes on top of the quoting rule.
    std::string value;
    value.reserve(quoted.size() + 3);
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    value += " %u";
    return value;
}

std::expected<std::string, std::string> desktop_entry_text(std::string_view name, const fs::path& executable,
                                                           std::span<const std::string> schemes) {
    auto exec = exec_line_value(executable);
    if (!exec) return std::unexpected(exec.error());
    std::string mime;
    for (const auto& s : schemes) mime += fmt::format("x-scheme-handler/{};", s);
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={}\n"
        "Terminal=false\n"
        "MimeType={}\n",
        name, *exec, mime);
}

std::expected<void, std::string> register_url_schemes(std::string_view identifier, std::string_view name,
                                                      const fs::path& executable, std::span<const std::string> schemes,
                                                      const platform::EnvLookup& env) {
    auto folder = applications_folder(env);
    if (!folder) return std::unexpected(std::string("no applications folder (XDG_DATA_HOME and HOME unset)"));
    auto text = desktop_entry_text(name, executable, schemes);
    if (!text) return std::unexpected(text.error());
    if (auto made = core::create_dirs(*folder); !made) return std::unexpected(made.error().text());
    if (auto written = core::write_atomic(*folder / fmt::format("{}.desktop", identifier), *text); !written) {
        return std::unexpected(written.error().text());
    }
    return {};
}

}  // namespace orvalis::shell
