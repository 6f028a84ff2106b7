#include "support/support.hpp"

#include "errors/os_error.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
#include "fsutil/tree.hpp"
#include "json/writer.hpp"
#include "net/http.hpp"
#include "platform_id/platform_id.hpp"
#include "session/store.hpp"
#include "state/client_id.hpp"
#include "support/handed_tokens.hpp"
#include "support/redact.hpp"
#include "support/token_options.hpp"
#include "support/zip_writer.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "version/version.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvalis::app {
namespace {

// Bytes read before the tail of the game log, so that a token the tail cuts
// in two is still recognised and removed whole.
constexpr std::size_t kTailContext = 64 * 1024;

struct Tail {
    std::string bytes;     // context, then the tail
    std::size_t from = 0;  // where the tail starts
};

// The last `tail` bytes of the regular file `rel` below `base` with up to
// kTailContext bytes before them; none when the file cannot be opened or
// read. No link below `base` is followed, so nothing from elsewhere (another
// user's file, /proc) can stand in for the log.
std::optional<Tail> read_tail(const core::Root& base, const core::RelPath& rel, std::size_t tail) {
    // Non-blocking, so that a pipe in the log's place cannot hold the call.
    auto opened = base.open_file(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) return std::nullopt;
    const core::UniqueFd fd(std::move(*opened));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::size_t keep = tail + kTailContext;
    const auto size = static_cast<std::size_t>(st.st_size);
    auto offset = static_cast<off_t>(size > keep ? size - keep : 0);

    Tail t;
    t.bytes.reserve(std::min(size, keep));
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::pread(fd.get(), buf, sizeof buf, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        t.bytes.append(buf, static_cast<std::size_t>(n));
        offset += n;
        // A log that grows while it is read keeps only its newest bytes.
        if (t.bytes.size() > 2 * keep) t.bytes.erase(0, t.bytes.size() - keep);
    }
    if (t.bytes.size() > keep) t.bytes.erase(0, t.bytes.size() - keep);
    t.from = t.bytes.size() > tail ? t.bytes.size() - tail : 0;
    return t;
}

// The tokens of the stored accounts and every token this run has handled
// (sent, fetched, renewed or signed in with), also those no longer stored.
// The store is only read; one that cannot be read adds none.
std::vector<std::string> known_tokens(const AppState& state) {
    std::vector<std::string> tokens = state.tokens_seen->all();
    StoreRead read = read_store(state_store(state), *state.credentials);
    for (auto& s : read.accounts.sessions) {
        tokens.push_back(std::move(s.session.access_token));
        tokens.push_back(std::move(s.session.refresh_token));
    }
    return tokens;
}

std::string joined(const std::vector<std::string>& lines) {
    std::size_t total = 0;
    for (const auto& l : lines) total += l.size() + 1;
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

// Writes the entries into a new temporary sibling of `name` in `folder` and
// renames it over `name`; the temporary file is gone after any failure.
std::expected<void, core::CoreError> write_archive(const core::Root& folder, const core::RelPath& name,
                                                   const std::vector<ZipEntry>& entries) {
    auto tmp = core::TempSibling::create(folder, name);
    if (!tmp) return std::unexpected(std::move(tmp.error()));
    auto written = write_zip(tmp->fd(), entries);
    if (!written) return written;
    if (auto done = tmp->commit(); !done) return std::unexpected(std::move(done.error()));
    return written;
}

const core::RelPath& support_rel() {
    static const core::RelPath rel = core::fixed_path(kSupportFolder);
    return rel;
}

}  // namespace

json::Value to_json(const SupportReport& report) {
    json::Array files(report.files.begin(), report.files.end());
    return json::Map{
        {"files", std::move(files)}, {"path", report.path}, {"sizeBytes", report.size_bytes}, {"zip", report.zip}};
}

std::string safe_stamp(std::string_view stamp) {
    std::string out;
    for (char c : stamp) {
        if (core::ascii_alnum(c) || c == '-') out.push_back(c);
    }
    return out;
}

const core::RelPath& game_log_below_instance() {
    static const core::RelPath rel = core::join(core::game_folder_in_instance(), core::fixed_path("logs/latest.log"));
    return rel;
}

std::string system_info_text(const AppState& state, const std::optional<std::string>& client_id,
                             std::string_view stamp) {
    json::Map info;
    // A base URL with user-info would carry a password into the archive.
    info.set("apiUrl", core::url_for_display(api_base(state)));
    info.set("arch", kSystemArch);
    info.set("clientId", client_id ? json::Value(*client_id) : json::Value());
    info.set("collectedAt", stamp);
    info.set("dataDir", core::utf8_lossy(state.data_dir.native()));
    info.set("launcherVersion", std::string_view(core::kLauncherVersion));
    info.set("os", core::current_platform().header_platform);
    return json::write_pretty(info);
}

std::expected<SupportReport, core::CoreError> write_support_bundle(const AppState& state,
                                                                   const std::optional<std::string>& client_id,
                                                                   const std::vector<std::string>& console,
                                                                   std::string_view stamp) {
    if (client_id && !is_valid_client_id(*client_id)) return core::failure(invalid_client_id_text(*client_id));
    auto folder = data_place(state, support_rel(), core::FolderOpen::Create);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // What a killed run left goes first: nothing else is written here.
    core::remove_leftovers(*folder, std::nullopt);

    SupportReport report;
    report.zip = fmt::format(fmt::runtime(kReportNameFormat), safe_stamp(stamp));
    const core::RelPath name = core::fixed_path(report.zip);
    const fs::path path = folder->at(name);

    std::vector<ZipEntry> entries;
    entries.push_back({std::string(kSystemEntry), system_info_text(state, client_id, stamp)});
    std::optional<Tail> game_log;
    // A link at the instance folder itself is followed, as the sync follows
    // it; one at `instances` or below the instance is not, and no log is read.
    if (client_id) {
        if (auto instance = instance_root(state, *client_id, core::FolderOpen::Existing))
            game_log = read_tail(*instance, game_log_below_instance(), kGameLogTail);
    }
    if (!console.empty() || game_log) {
        const Redactor redactor(known_tokens(state), installed_token_options(state, client_id),
                                handed_token_digests(state));
        if (!console.empty()) entries.push_back({std::string(kLauncherLogEntry), redactor.redact(joined(console))});
        if (game_log) entries.push_back({std::string(kGameLogEntry), redactor.redact(game_log->bytes, game_log->from)});
    }
    game_log.reset();

    if (auto written = write_archive(*folder, name, entries); !written)
        return std::unexpected(std::move(written.error()));
    for (auto& e : entries) report.files.push_back(std::move(e.name));
    // The page shows the path to the player and may hand it to a file manager:
    // a data directory given as a relative path still gives a full path.
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    report.path = core::utf8_lossy((ec ? path : full).native());
    if (auto at = folder->info(name); at && *at) report.size_bytes = (*at)->size;
    return report;
}

std::expected<void, core::CoreError> open_support_folder(const AppState& state) {
    auto folder = data_place(state, support_rel(), core::FolderOpen::Create);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // An absolute path cannot be taken for an option of the handler.
    std::error_code ec;
    fs::path absolute = fs::absolute(folder->path(), ec);
    if (ec) return core::failure(core::os_error_text(ec.value()));
    if (auto opened = state.opener->open(absolute.native()); !opened) return core::failure(std::move(opened.error()));
    return {};
}

}  // namespace orvalis::app
