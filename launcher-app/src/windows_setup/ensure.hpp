#pragma once

// Making sure the web runtime that every window needs is installed, before
// the first window opens: a presence test and, when it is missing, up to
// three steps behind yes/no prompts (the bootstrapper carried in the
// program, the offline installer named by the signed release document, the
// download page in the browser).

#include "errors/errors.hpp"
#include "platform/environment.hpp"
#include "state/app_state.hpp"
#include "windows_setup/environment.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kSetupModeVariable = "TARVEX_WEBVIEW2_SETUP";

inline constexpr std::string_view kPromptMissing =
    "Для работы Orvalis нужен компонент Microsoft Edge WebView2, а на этом компьютере его нет.\n\n"
    "Установить сейчас? Компонент занимает около 150 МБ и ставится один раз.";
inline constexpr std::string_view kPromptOfflineFormat =
    "Не удалось установить WebView2 через Microsoft ({}).\n\n"
    "Скачать полный установщик с сервера Orvalis ({} МБ) и поставить его?";
inline constexpr std::string_view kPromptFailedFormat =
    "Установить WebView2 не удалось: {}.\n\n"
    "Открыть страницу загрузки Microsoft в браузере? После установки запустите Orvalis ещё раз.";

inline constexpr std::string_view kInstallInstruction = "Устанавливаем Microsoft Edge WebView2";
inline constexpr std::string_view kDownloadInstruction = "Скачиваем установщик WebView2";
inline constexpr std::string_view kBootstrapperContent =
    "Компонент скачивается с серверов Microsoft и устанавливается. Обычно это занимает одну-три минуты.";
inline constexpr std::string_view kDownloadContent = "Полный установщик Microsoft Edge WebView2 с сервера Orvalis.";
inline constexpr std::string_view kOfflineInstallContent = "Установка компонента. Обычно это занимает одну-две минуты.";

inline constexpr std::string_view kSkippedFormat = "пропущено (TARVEX_WEBVIEW2_SETUP={})";
inline constexpr std::string_view kRuntimeDidNotAppear = "рантайм не появился";
inline constexpr std::string_view kCacheFolderFormat = "cache/webview2: {}";
inline constexpr std::string_view kBootstrapperWriteFormat = "запись бутстраппера: {}";
inline constexpr std::string_view kBootstrapperName = "MicrosoftEdgeWebview2Setup.exe";
inline constexpr std::string_view kDownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The value of TARVEX_WEBVIEW2_SETUP: unset, not valid UTF-8 or empty is the
// normal mode; "offline" and "fail" exactly; anything else is a forced mode.
struct SetupMode {
    enum class Kind { Normal, Offline, Fail, Forced };
    Kind kind = Kind::Normal;
    std::string text;
};
SetupMode read_setup_mode(const platform::EnvLookup& env);

// The installer entry of the signed release document for this build.
struct Webview2Artifact {
    std::string url;     // relative to the download base
    std::string sha256;  // of the installer
    std::uint64_t size = 0;
};

// "{dl_base}/launcher/latest.json" fetched (10 s to connect, 30 s in all),
// checked and read; the entry under `platform_key` of its `webview2` map.
// None for any failure: the caller shows none of them.
std::optional<Webview2Artifact> fetch_webview2_artifact(const AppState& state, std::string_view platform_key);

// Runs `installer` under a progress window; a cancel gives "установка отменена".
std::expected<void, core::CoreError> install_with_progress(Webview2Environment& env, const fs::path& installer,
                                                           std::string_view content);

// True when the runtime is present (start-up goes on); false when start-up stops.
bool ensure_webview2(const AppState& state, Webview2Environment& env,
                     const platform::EnvLookup& vars = platform::process_environment());

}  // namespace orvalis::app
