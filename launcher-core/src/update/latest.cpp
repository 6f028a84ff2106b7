/*
 * Turns the text of a release document into a typed value and compares it with the running build
 * to pick up-to-date, available or required. decide_update drives this: the text is parsed
 * generically, that value's signature is checked, and the same text is then read a second time
 * into a LauncherLatest, on which decide works. A failed step returns a Schema or Signature error
 * at once, so no decision is made on a document that did not pass.
 */
#include "update/latest.hpp"

#include "crypto/digest.hpp"
#include "json/reader.hpp"
#include "signed/signed.hpp"
#include "version/version.hpp"

#include <array>

namespace orvalis::core {
namespace {

// The position of an entry is the field number that read_artifact switches on, so inserting or
// reordering here must change the cases as well; a trailing false marks a member that may be
// absent.
constexpr std::array kArtifactFields{json::Field{"url"}, json::Field{"sha256"}, json::Field{"size"},
                                     json::Field{"binarySha256", false}};
constexpr json::RecordSpec kArtifactSpec{"LauncherArtifact", kArtifactFields};

constexpr std::array kLatestFields{json::Field{"version"},         json::Field{"minVersion"},
                                   json::Field{"notes", false},    json::Field{"platforms"},
                                   json::Field{"webview2", false}, json::Field{"signature", false}};
constexpr json::RecordSpec kLatestSpec{"LauncherLatest", kLatestFields};

template <class T>
json::Status assign(json::Result<T> v, T& out) {
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
}

json::Status read_nullable(json::Reader& r, std::optional<std::string>& out) {
    return assign(r.optional([&] { return r.string(); }), out);
}

json::Status read_artifact(json::Reader& r, LauncherArtifact& out) {
    return r.record(kArtifactSpec, [&](std::size_t field) -> json::Status {
        switch (field) {
            case 0: return assign(r.string(), out.url);
            case 1: return assign(r.string(), out.sha256);
            case 2: return assign(r.u64(), out.size);
            default: return read_nullable(r, out.binary_sha256);
        }
    });
}

json::Status read_artifacts(json::Reader& r, ArtifactMap& out) {
    out.clear();
    return r.map([&](std::string key) -> json::Status {
        LauncherArtifact artifact;
        auto st = read_artifact(r, artifact);
        // A failed artifact is not stored, and insert_or_assign lets a repeated key overwrite the
        // earlier entry, where insert would keep the first.
        if (st) out.insert_or_assign(std::move(key), std::move(artifact));
        return st;
    });
}

UpdateDecision carrying(UpdateDecision::Kind kind, const LauncherLatest& latest) {
    return UpdateDecision{kind, latest.version, latest.notes};
}

UpdateDecision decide(const LauncherLatest& latest, const std::optional<LocalBuild>& local) {
    using Kind = UpdateDecision::Kind;
    // The minimum is tested first, since its document normally has a newer version too and would
    // otherwise be reported as merely Available. The decision still carries latest.version, not
    // the minimum.
    if (is_newer_than_current(latest.min_version)) return carrying(Kind::Required, latest);
    if (is_newer_than_current(latest.version)) return carrying(Kind::Available, latest);
    // From here only a rebuild under the same version can count, so a document with an older
    // version ends as UpToDate. Without a local build, a platform entry or a published executable
    // digest there is nothing to compare, which also gives UpToDate.
    if (latest.version != kLauncherVersion || !local) return {};
    auto entry = latest.platforms.find(platform_key(local->os, local->arch));
    if (entry == latest.platforms.end() || !entry->second.binary_sha256) return {};
    if (digest_matches(local->exe_sha256, *entry->second.binary_sha256)) return {};
    return carrying(Kind::Available, latest);
}

}  // namespace

std::string platform_key(std::string_view os, std::string_view arch) {
    std::string key(os == "osx" ? std::string_view("macos") : os);
    key += '-';
    key += arch;
    return key;
}

json::Result<LauncherLatest> read_launcher_latest(std::string_view text) {
    json::Reader r(text);
    LauncherLatest out;
    auto st = r.record(kLatestSpec, [&](std::size_t field) -> json::Status {
        switch (field) {
            case 0: return assign(r.string(), out.version);
            case 1: return assign(r.string(), out.min_version);
            case 2: return assign(r.string(), out.notes);
            case 3: return read_artifacts(r, out.platforms);
            case 4: return read_artifacts(r, out.webview2);
            default: return read_nullable(r, out.signature);
        }
    });
    if (st) st = r.end();
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
}

std::expected<DecidedUpdate, UpdateError> decide_update(std::string_view text, const Ed25519PublicKey& key,
                                                        const std::optional<LocalBuild>& local) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(UpdateError::Schema{value.error().text()});
    if (!verify_signed_json(*value, key)) return std::unexpected(UpdateError::Signature{});
    auto latest = read_launcher_latest(text);
    if (!latest) return std::unexpected(UpdateError::Schema{latest.error().text()});
    // The decision copies version and notes, so it must be made before latest is moved from.
    auto decision = decide(*latest, local);
    return DecidedUpdate{std::move(decision), std::move(*latest)};
}

std::string_view decision_kind_name(UpdateDecision::Kind kind) {
    switch (kind) {
        case UpdateDecision::Kind::Available: return "available";
        case UpdateDecision::Kind::Required: return "required";
        case UpdateDecision::Kind::UpToDate: break;
    }
    return "upToDate";
}

}  // namespace orvalis::core
