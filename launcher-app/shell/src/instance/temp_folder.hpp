#pragma once

// The warning for a launcher started from the temporary folder (straight out
// of an archive or the browser's downloads), where it cannot update itself.

#include "platform/environment.hpp"

#include <filesystem>
#include <string_view>

namespace orvalis::shell {

inline constexpr std::string_view kTempFolderWarning =
    "Orvalis запущен из временной папки — похоже, прямо из архива или из окна загрузок браузера.\n\n"
    "Так лаунчер будет работать, но не сможет обновляться. Сохраните файл Orvalis в постоянную папку и запускайте "
    "оттуда.";

// $TMPDIR when set and not empty, else /tmp.
std::filesystem::path system_temp_folder(const platform::EnvLookup& env);

// Whether every component of `folder` equals the corresponding leading
// component of `path` (names compared exactly; empty and "." components,
// as a trailing "/" gives, left out).
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// lies_inside for the paths the links in them lead to, so that a $TMPDIR that
// is a link to the real temporary folder (or a /tmp that is one) still
// counts; a path that cannot be resolved is compared as given.
bool runs_from(const std::filesystem::path& executable, const std::filesystem::path& folder);

}  // namespace orvalis::shell
