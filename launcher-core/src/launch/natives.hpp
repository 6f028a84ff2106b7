#pragma once

// The natives folder of a Minecraft launch: rebuilt from scratch from the
// version's native library jars at every launch.

#include "errors/os_error.hpp"
#include "index/model.hpp"
#include "platform_id/platform_id.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <variant>

namespace orvalis::core {

class Root;

struct NativesError {
    struct Archive {
        std::string text;
    };
    std::variant<Archive, OsError> kind;

    static NativesError archive(std::string text) { return {Archive{std::move(text)}}; }
    static NativesError io(OsError e) { return {std::move(e)}; }
    // "архив natives повреждён: {}" or "io: {}".
    std::string text() const;
};

inline constexpr std::string_view kNativesArchiveDamaged = "архив natives повреждён: {}";
// Library path as the index writes it, then the entry name as stored.
inline constexpr std::string_view kNativesUnsafeEntry = "небезопасный путь в {}: {}";

// Removes whatever stands at `natives` in the game folder `game_dir` (a link
// goes as a link; nothing is followed out of it), creates the folder again,
// and unpacks every library of `version` that has a natives block and whose
// rules allow `platform`, in list order, from `<path>` below `data`, read
// through the rooted layer (a link on the way or at the jar is not read). Entries are flattened
// to their last name component; folders, META-INF/ and the library's
// extractExclude are left packed; later files replace earlier ones. Entry
// names are checked before anything of the entry is written; a library path
// that fails the path check fails as a file error with the check's text.
std::expected<void, NativesError> extract_natives(const Root& data, const VersionBlock& version,
                                                  const PlatformId& platform, const Root& game_dir);

}  // namespace orvalis::core
