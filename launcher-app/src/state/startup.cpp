#include "state/startup.hpp"

#include <sys/prctl.h>

#include "crypto/hex.hpp"
#include "fsutil/document.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "json/reader.hpp"
#include "platform/data_folder.hpp"
#include "text/utf8.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvalis::app {

std::string startup_failure_text(const core::CoreError& cause) {
    return fmt::format("{}: {}", kStartupFailed, core::error_text(cause));
}

std::optional<std::string> env_text(const platform::EnvLookup& env, std::string_view name) {
    auto v = env(name);
    if (!v || !core::is_valid_utf8(*v)) return std::nullopt;
    return v;
}

fs::path resolve_data_dir(const platform::EnvLookup& env) {
    if (auto dir = env_text(env, "TARVEX_DATA_DIR")) return fs::path(*dir);
    if (auto folder = platform::user_data_folder(env)) return *folder / ".orvalis";
    return platform::temp_folder(env) / ".orvalis";
}

std::expected<core::Root, core::OsError> make_private_folder(const fs::path& dir) {
    // Made empty, then narrowed before anything is written into it.
    auto root = core::Root::open_created(dir);
    if (!root) return std::unexpected(root.error());
    if (dir.empty()) return root;  // the current folder, as it is
    struct stat st {};
    if (::fstat(root->fd(), &st) != 0) return std::unexpected(core::OsError::from_errno(errno));
    // A folder of ours that an earlier version made open to others is closed.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::fchmod(root->fd(), st.st_mode & 0700) != 0)
        return std::unexpected(core::OsError::from_errno(errno));
    return root;
}

std::expected<core::Ed25519PublicKey, core::CoreError> decode_index_key(std::string_view hex) {
    auto bytes = core::hex_decode(hex);
    if (!bytes) return core::failure(fmt::format(fmt::runtime(kKeyNotHexError), core::error_text(bytes.error())));
    auto key = core::decode_public_key(*bytes);
    if (!key) return std::unexpected(key.error());
    return *key;
}

// As much of the settings document as its own reader takes.
constexpr std::uint64_t kStoredSettingsLimit = 1024 * 1024;

std::optional<std::string> stored_base_url(const core::Root& data) {
    // Below the data folder no link is followed.
    static const core::RelPath kSettings = core::fixed_path("config/settings.json");
    auto text = core::read_document(data, kSettings, kStoredSettingsLimit);
    if (!text) return std::nullopt;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    const json::Value* url = doc->get("baseUrl");
    if (url == nullptr || !url->is_string()) return std::nullopt;
    return url->as_string();
}

std::string choose_base_url(const StartupInputs& in, const core::Root& data) {
    if (auto env = env_text(in.env, "TARVEX_BASE_URL")) return *env;
    if (auto stored = stored_base_url(data)) return *stored;
    if (in.builtin_region_base) return *in.builtin_region_base;
    return in.dev_base_url;
}

std::expected<std::shared_ptr<AppState>, core::CoreError> build_app_state(const StartupInputs& in) {
    // A game's orphaned processes (a child that cleared its environment and
    // left its session, a daemon) come to the launcher instead of init, so
    // the launcher still reaches them, and reaps them.
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    fs::path data_dir = resolve_data_dir(in.env);
    // The data folder is opened here once; the state keeps this very folder.
    auto made = make_private_folder(data_dir);
    if (!made) return core::failure(fmt::format(fmt::runtime(kDataDirError), made.error().text()));
    auto key = decode_index_key(in.public_key_hex);
    if (!key) return std::unexpected(std::move(key.error()));
    std::string base = choose_base_url(in, *made);
    return std::make_shared<AppState>(AppStateInit{
        .data_dir = std::move(data_dir),
        .data_root = std::move(*made),
        .base_url = std::move(base),
        .index_key = *key,
        .events = in.events,
        .memory = in.memory,
        .opener = in.opener,
        .credentials = in.credentials,
    });
}

}  // namespace orvalis::app
