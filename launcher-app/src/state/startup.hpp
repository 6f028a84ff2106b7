#pragma once

// Start-up's rules for the initial state: the data directory, the built-in
// signing key and the server base URL.

#include "errors/errors.hpp"
#include "fsutil/root.hpp"
#include "platform/environment.hpp"
#include "state/app_state.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

// The caller of `build_app_state` puts this before the failure text and ends the program.
inline constexpr std::string_view kStartupFailed = "инициализация состояния";
// "инициализация состояния: <cause>"
std::string startup_failure_text(const core::CoreError& cause);

inline constexpr std::string_view kDataDirError = "data dir: {}";
inline constexpr std::string_view kKeyNotHexError = "ключ не hex: {}";

struct StartupInputs {
    // TARVEX_DATA_DIR, TARVEX_BASE_URL and the system's folder variables.
    platform::EnvLookup env;
    // The built-in key: 64 hexadecimal characters.
    std::string public_key_hex;
    // The first built-in region's apiUrl without its API suffix; none when
    // the built-in list is empty.
    std::optional<std::string> builtin_region_base;
    // Used only when there is no built-in region.
    std::string dev_base_url;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<const platform::MemoryInfo> memory;
    std::shared_ptr<platform::Opener> opener;
    // Null: the system's credential store.
    std::shared_ptr<platform::CredentialStore> credentials;
};

// An environment value counts only when it is set and valid UTF-8.
std::optional<std::string> env_text(const platform::EnvLookup& env, std::string_view name);

// TARVEX_DATA_DIR unchanged (an empty value is the empty relative path), else
// ".orvalis" in the user's data folder, else in the temporary folder.
fs::path resolve_data_dir(const platform::EnvLookup& env);

// Creates `dir` (its parents as usual) with mode 0700, as XDG asks for
// the user's data: the games' own files (crash reports with their command
// lines, logs) are read by nobody else. A folder of ours that exists open to
// others is narrowed to its owner.
// Answers the folder opened, which the state then keeps.
std::expected<core::Root, core::OsError> make_private_folder(const fs::path& dir);

// The key bytes of the built-in constant, or "ключ не hex: {}" /
// "некорректный публичный ключ".
std::expected<core::Ed25519PublicKey, core::CoreError> decode_index_key(std::string_view hex);

// The `baseUrl` string of config/settings.json when the file reads as a JSON
// object holding one; only that member is looked at.
std::optional<std::string> stored_base_url(const core::Root& data);

// TARVEX_BASE_URL, else the stored baseUrl, else the first built-in region's
// base, else the development address.
std::string choose_base_url(const StartupInputs& in, const core::Root& data);

// Makes the process the subreaper of what it starts (PR_SET_CHILD_SUBREAPER),
// resolves and creates the data directory, decodes the key, chooses the base
// URL. Failures: "data dir: {}" and the key texts above.
std::expected<std::shared_ptr<AppState>, core::CoreError> build_app_state(const StartupInputs& in);

}  // namespace orvalis::app
