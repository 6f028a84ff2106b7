#pragma once

// The signed release document "launcher/latest.json" and the update decision
// for the running build.

#include "crypto/ed25519.hpp"
#include "errors/errors.hpp"
#include "json/error.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvalis::core {

// The most bytes of the release document that are read; real ones have a few KiB.
inline constexpr std::uint64_t kLatestBodyLimit = 4ULL * 1024 * 1024;

// One downloadable file of a release.
struct LauncherArtifact {
    std::string url;     // relative to the download base, joined with one "/"
    std::string sha256;  // hex digest of the file
    std::uint64_t size = 0;
    std::optional<std::string> binary_sha256;  // hex digest of the executable inside the archive
    friend bool operator==(const LauncherArtifact&, const LauncherArtifact&) = default;
};

// Keys compare byte for byte; a repeated key keeps its last value.
using ArtifactMap = std::map<std::string, LauncherArtifact, std::less<>>;

struct LauncherLatest {
    std::string version;
    std::string min_version;
    std::string notes;  // "" when absent
    ArtifactMap platforms;
    ArtifactMap webview2;  // empty when absent
    std::optional<std::string> signature;
};

struct UpdateDecision {
    enum class Kind { UpToDate, Available, Required };
    Kind kind = Kind::UpToDate;
    std::string version;  // Available and Required: the document's version
    std::string notes;
    friend bool operator==(const UpdateDecision&, const UpdateDecision&) = default;
};

// The running build: the platform's names and the SHA-256 of its executable.
struct LocalBuild {
    std::string os;
    std::string arch;
    std::string exe_sha256;
};

// "{os}-{arch}", with the operating-system name "osx" read as "macos".
std::string platform_key(std::string_view os, std::string_view arch);

// The typed reading of the document's text (strict: declared members once,
// null only for `signature` and `binarySha256`, artifacts also as arrays).
json::Result<LauncherLatest> read_launcher_latest(std::string_view text);

struct DecidedUpdate {
    UpdateDecision decision;
    LauncherLatest latest;
};

// Parses the text, checks its signature with `key`, reads it again as a
// LauncherLatest and decides for this build (own version kLauncherVersion).
// The same-version rebuild rule needs `local`. Touches nothing else.
std::expected<DecidedUpdate, UpdateError> decide_update(std::string_view text, const Ed25519PublicKey& key,
                                                        const std::optional<LocalBuild>& local);

// "upToDate", "available", "required".
std::string_view decision_kind_name(UpdateDecision::Kind kind);

}  // namespace orvalis::core
