/*
 * Makes an executable the user's handler for a set of URL schemes, through a desktop entry, an
 * icon and one line per scheme in mimeapps.list. The text is built first by functions that write
 * no files (exec_line_value, desktop_entry_text, with_default_handler); file contents then pass
 * through read_in_folder and write_in_folder, which open the parent folder as a root and reach the
 * file by its checked name. register_url_schemes joins the steps in an order that matters: the
 * entry is in place before mimeapps.list names it, and the cache is refreshed last. The icon is
 * not part of that run and needs its own call to install_icon.
 */
#include "instance/desktop_entry.hpp"

#include "fsutil/document.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "platform/process.hpp"
#include "text/utf8.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace orvalis::shell {

namespace fs = std::filesystem;

std::optional<fs::path> applications_folder(const platform::EnvLookup& env) {
    // The XDG rules have a relative value ignored, so "data" falls through to HOME as if the
    // variable were unset. Taken as it is, it would name a different folder for each working
    // directory.
    if (auto data = env("XDG_DATA_HOME"); data && !data->empty() && fs::path(*data).is_absolute()) {
        return fs::path(*data) / "applications";
    }
    if (auto home = env("HOME"); home && !home->empty() && fs::path(*home).is_absolute()) {
        return fs::path(*home) / ".local" / "share" / "applications";
    }
    return std::nullopt;
}

std::optional<fs::path> mimeapps_file(const platform::EnvLookup& env) {
    if (auto config = env("XDG_CONFIG_HOME"); config && !config->empty() && fs::path(*config).is_absolute()) {
        return fs::path(*config) / "mimeapps.list";
    }
    if (auto home = env("HOME"); home && !home->empty() && fs::path(*home).is_absolute()) {
        return fs::path(*home) / ".config" / "mimeapps.list";
    }
    return std::nullopt;
}

namespace {

// The characters after which an Exec argument must be quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

std::expected<std::string, core::CoreError> exec_line_value(const fs::path& executable) {
    const std::string& path = executable.native();
    if (!core::is_valid_utf8(path)) return core::failure(fmt::format("{}: not UTF-8", core::utf8_lossy(path)));
    for (const char c : path) {
        // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and would
        // pass for control characters below 0x20 without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return core::failure(fmt::format("{}: holds a control character", path));
    }
    // Quotes and backslashes are themselves in kReserved, so a path that gets into this branch
    // needs no escaping beyond the doubled %: /opt/50%/app becomes /opt/50%%/app %u.
    if (path.find_first_of(kReserved) == std::string::npos) {
        std::string value;
        for (const char c : path) {
            if (c == '%') value += '%';
            value += c;
        }
        value += " %u";
        return value;
    }
    std::string quoted = "\"";
    for (const char c : path) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                quoted += '\\';
                quoted += c;
                break;
            case '\\': quoted += "\\\\"; break;
            case '%': quoted += "%%"; break;
            default: quoted += c;
        }
    }
    quoted += '"';
    // The string rule of the entry comes on top of the quoting rule.
    std::string value;
    value.reserve(quoted.size() + 3);
    // Example: the path /a $b is "/a \$b" after quoting and "/a \\$b" here. One backslash in the
    // path ends up as four, doubled once by each rule. The two passes cannot be merged into a
    // single doubling.
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    value += " %u";
    return value;
}

namespace {

// Dropping \r as well lets a file with CRLF line ends match the same headers and keys. The result
// is a view into `s` and lives no longer than its text.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// The key of a "key=value" line, or empty for a comment, a blank or a header.
std::string_view key_of(std::string_view line) {
    const std::string_view t = trimmed(line);
    if (t.empty() || t.front() == '#' || t.front() == '[') return {};
    const auto eq = t.find('=');
    return eq == std::string_view::npos ? std::string_view{} : trimmed(t.substr(0, eq));
}

bool is_header(std::string_view line) {
    const std::string_view t = trimmed(line);
    return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

}  // namespace

// Feeding the result back in with the same arguments gives the same text, since our lines are
// removed and put back in the same place. set_default_handler relies on this to skip a needless
// write.
std::string with_default_handler(std::string_view mimeapps, std::span<const std::string> mime_types,
                                 std::string_view desktop_id) {
    constexpr std::string_view kGroup = "[Default Applications]";
    std::vector<std::string_view> lines;
    // The lines are views into the caller's text. A final newline adds no empty line: "a\nb" and
    // "a\nb\n" both give two lines, and both come out with a newline at the end.
    while (!mimeapps.empty()) {
        const auto nl = mimeapps.find('\n');
        lines.push_back(mimeapps.substr(0, nl));
        mimeapps.remove_prefix(nl == std::string_view::npos ? mimeapps.size() : nl + 1);
    }
    std::vector<std::string> ours;
    for (const auto& type : mime_types) ours.push_back(fmt::format("{}={}", type, desktop_id));
    // `mime_types` must hold no empty string: key_of returns an empty key for comments, blanks and
    // headers, and those lines would then match and be dropped from the group.
    const auto is_ours = [&](std::string_view line) {
        const std::string_view key = key_of(line);
        return std::any_of(mime_types.begin(), mime_types.end(), [&](const std::string& t) { return key == t; });
    };

    std::string out;
    bool in_group = false;
    bool written = false;
    for (const std::string_view line : lines) {
        // Any other header ends the group, so a line for the same type under [Added Associations]
        // is kept.
        if (is_header(line)) in_group = trimmed(line) == kGroup;
        // Earlier choices of these types, in any copy of the group, give way to ours.
        if (in_group && is_ours(line)) continue;
        out += line;
        out += '\n';
        // Only the first copy of the group receives our lines, directly below its header. A header
        // has an empty key, so the check above has not skipped it.
        if (in_group && !written && is_header(line)) {
            for (const auto& l : ours) out += l + '\n';
            written = true;
        }
    }
    if (!written) {
        // Sets the new group off with a blank line: text ending in one newline gets a second,
        // while empty text or text already ending in a blank line gets none.
        if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
        out += kGroup;
        out += '\n';
        for (const auto& l : ours) out += l + '\n';
    }
    return out;
}

std::expected<std::string, core::CoreError> desktop_entry_text(std::string_view name, const fs::path& executable,
                                                               std::span<const std::string> schemes,
                                                               std::string_view icon) {
    auto exec = exec_line_value(executable);
    if (!exec) return std::unexpected(exec.error());
    std::string mime;
    // Each item ends with its own semicolon, the last one too, as lists in desktop entries are
    // written: schemes a and b give x-scheme-handler/a;x-scheme-handler/b;
    for (const auto& s : schemes) mime += fmt::format("x-scheme-handler/{};", s);
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={}\n"
        "Terminal=false\n"
        "MimeType={}\n"
        "Icon={}\n"
        "Categories=Game;\n"
        "StartupWMClass={}\n",
        name, *exec, mime, icon, kWindowClass);
}

std::optional<fs::path> icon_file(std::string_view identifier, const platform::EnvLookup& env) {
    auto folder = applications_folder(env);
    if (!folder) return std::nullopt;
    // The parent of the applications folder is the data home, so /home/u/.local/share/applications
    // leads to /home/u/.local/share/icons/hicolor and so on.
    return folder->parent_path() / "icons" / "hicolor" / "256x256" / "apps" / fmt::format("{}.png", identifier);
}

namespace {

// The most bytes of the user's mimeapps.list that are read.
constexpr std::uint64_t kMimeappsLimit = 16ULL * 1024 * 1024;

// The file `file` names in its XDG folder: the folder opened as a root (a
// link on the user's own path to it followed), the file's name checked.
struct InFolder {
    core::Root folder;
    core::RelPath name;
};

// `create` is false for reading and true for writing, so a mere look at a file does not ask for
// its folder to be made.
std::expected<InFolder, core::CoreError> in_folder(const fs::path& file, bool create) {
    auto folder = create ? core::Root::open_created(file.parent_path()) : core::Root::open(file.parent_path());
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto name = core::checked_relative_path(file.filename().string());
    if (!name) return std::unexpected(std::move(name.error()));
    return InFolder{std::move(*folder), std::move(*name)};
}

// The bytes at `file` (at most `limit`), never through a link at its name.
std::expected<std::string, core::CoreError> read_in_folder(const fs::path& file, std::uint64_t limit) {
    auto place = in_folder(file, false);
    if (!place) return std::unexpected(place.error());
    auto bytes = core::read_document(place->folder, place->name, limit);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::move(*bytes);
}

// `bytes` written atomically at `file`, its folder made when missing.
std::expected<void, core::CoreError> write_in_folder(const fs::path& file, std::string_view bytes,
                                                     unsigned mode = 0644) {
    auto place = in_folder(file, true);
    if (!place) return std::unexpected(place.error());
    if (auto written = place->folder.write_atomic(place->name, bytes, mode); !written)
        return std::unexpected(std::move(written.error()));
    return {};
}

}  // namespace

std::expected<void, core::CoreError> install_icon(std::string_view identifier, std::string_view png,
                                                  const platform::EnvLookup& env) {
    auto file = icon_file(identifier, env);
    if (!file) return core::failure("no icons folder (XDG_DATA_HOME and HOME unset)");
    // A failed read, as when no icon is there yet, is not an error here; it counts as "different"
    // and leads to the write.
    if (auto old = read_in_folder(*file, png.size()); old && *old == png) return {};
    return write_in_folder(*file, png);
}

namespace {

std::expected<void, core::CoreError> set_default_handler(const fs::path& file, std::span<const std::string> mime_types,
                                                         std::string_view desktop_id) {
    std::error_code ec;
    fs::path target = file;
    // The link is resolved first because the helpers below do not follow one at the file's own
    // name. A link whose target is gone makes canonical fail, and the call ends with that error.
    if (fs::is_symlink(file, ec)) {
        target = fs::canonical(file, ec);
        if (ec) return core::failure(fmt::format("{}: {}", file.string(), ec.message()));
    }
    std::string old;
    unsigned mode = 0644;
    if (fs::exists(target, ec)) {
        auto read = read_in_folder(target, kMimeappsLimit);
        // Stopping here protects the user's file: with `old` left empty, the write below would
        // replace all their other associations with just our group.
        if (!read) return std::unexpected(read.error());
        old = std::move(*read);
        const auto perms = fs::status(target, ec).permissions();
        // The write puts a new file in place of the old one, so the mode has to be carried over: a
        // list kept at 0600 stays 0600. The mask leaves only the nine permission bits.
        if (!ec) mode = static_cast<unsigned>(perms) & 0777u;
    }
    const std::string text = with_default_handler(old, mime_types, desktop_id);
    if (text == old) return {};
    return write_in_folder(target, text, mode);
}

// The first executable `name` in the directories of PATH.
std::optional<fs::path> on_path(std::string_view name, const platform::EnvLookup& env) {
    const auto path = env("PATH");
    if (!path) return std::nullopt;
    std::string_view dirs = *path;
    while (true) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // Empty and relative entries are passed over, since they depend on the working directory:
        // /usr/bin::bin:/bin searches /usr/bin and /bin only.
        if (!dir.empty() && dir.front() == '/') {
            const fs::path candidate = fs::path(dir) / name;
            std::error_code ec;
            const auto st = fs::status(candidate, ec);
            // The execute bit for others is the one that counts, so a tool that only its owner or
            // group may run is passed over.
            if (!ec && fs::is_regular_file(st) && (st.permissions() & fs::perms::others_exec) != fs::perms::none) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

// update-desktop-database, when there is one; what it says is of no use to anyone.
void refresh_applications_cache(const fs::path& folder, const platform::EnvLookup& env) {
    auto tool = on_path("update-desktop-database", env);
    if (!tool) return;
    auto started = platform::start_process({*tool, {folder.string()}, folder, platform::environment_entries()});
    if (!started) return;
    // Both pipes are drained together before the wait. A child that fills a pipe nobody reads
    // would block in its write and never exit.
    std::array<pollfd, 2> fds{pollfd{started->stdout_pipe.get(), POLLIN, 0},
                              pollfd{started->stderr_pipe.get(), POLLIN, 0}};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (auto& p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            const ssize_t n = ::read(p.fd, buf, sizeof buf);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            // poll skips negative descriptors, so a pipe at its end, or with a real read error,
            // drops out while the other goes on. The loop ends when `open` reaches 0.
            p.fd = -1;
            --open;
        }
    }
    started->process.wait();
}

}  // namespace

// Example: /opt/My App/run needs quotes, so with HOME=/home/u, no XDG_DATA_HOME and identifier x
// the result is /home/u/.local/share/x/orvalis, a link to it. Each failure on the way falls back
// to `executable`, which exec_line_value can still quote.
fs::path entry_executable(std::string_view identifier, const fs::path& executable, const platform::EnvLookup& env) {
    const auto plain = [](const fs::path& p) {
        return p.native().find_first_of(kReserved) == std::string::npos && p.native().find('%') == std::string::npos;
    };
    // A path no entry can carry is refused by the entry itself, link or not.
    if (plain(executable) || !exec_line_value(executable)) return executable;
    auto folder = applications_folder(env);
    if (!folder) return executable;
    const fs::path link = folder->parent_path() / identifier / "orvalis";
    // A data home that itself holds a space or % would give a link that needs quoting too, so
    // nothing would be gained by making it.
    if (!plain(link) || !core::Root::open_created(link.parent_path())) return executable;
    std::error_code ec;
    if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == executable) return link;
    // Made beside it and renamed over it: the entry never points at nothing.
    const fs::path fresh = link.string() + fmt::format(".new-{}", ::getpid());
    // create_symlink fails on a name that exists, so a leftover from an earlier process with the
    // same id is cleared first. The error of this removal may be ignored: the next call sets `ec`
    // anew.
    fs::remove(fresh, ec);
    fs::create_symlink(executable, fresh, ec);
    if (ec) return executable;
    fs::rename(fresh, link, ec);
    if (ec) {
        fs::remove(fresh, ec);
        return executable;
    }
    return link;
}

std::expected<void, core::CoreError> register_url_schemes(std::string_view identifier, std::string_view name,
                                                          const fs::path& executable,
                                                          std::span<const std::string> schemes,
                                                          const platform::EnvLookup& env) {
    auto folder = applications_folder(env);
    if (!folder) return core::failure("no applications folder (XDG_DATA_HOME and HOME unset)");
    auto text = desktop_entry_text(name, entry_executable(identifier, executable, env), schemes, identifier);
    if (!text) return std::unexpected(text.error());
    const std::string desktop_id = fmt::format("{}.desktop", identifier);
    // A failure after this point leaves the entry in place, without the default-handler lines.
    if (auto written = write_in_folder(*folder / desktop_id, *text); !written) return written;
    auto list = mimeapps_file(env);
    if (!list) return core::failure("no configuration folder (XDG_CONFIG_HOME and HOME unset)");
    std::vector<std::string> types;
    // These must be the same strings that desktop_entry_text lists under MimeType, so that the
    // default named for a type is an entry that claims it.
    for (const auto& s : schemes) types.push_back(fmt::format("x-scheme-handler/{}", s));
    if (auto set = set_default_handler(*list, types, desktop_id); !set) return set;
    refresh_applications_cache(*folder, env);
    return {};
}

}  // namespace orvalis::shell
