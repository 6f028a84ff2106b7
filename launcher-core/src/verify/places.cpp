/*
 * Compares the data-level files of an index by canonical path, so two spellings of one path count
 * as one place. The full check claims the files one by one in a sorted map and, once all are in,
 * searches it for a file that is also another's folder. The single-path query needs no map and
 * compares its path with each listed one.
 */
#include "verify/places.hpp"

#include "crypto/digest.hpp"
#include "fsutil/fsutil.hpp"
#include "verify/instance_files.hpp"

#include <fmt/format.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace orvalis::core {

namespace {

// The closing slash makes a prefix match end at a whole name: `cache/x` is reserved, `cached/x` is
// not.
constexpr std::array<std::string_view, 5> kReserved = {"instances/", "cache/", "config/", "runtimes/",
                                                       "assets/objects/"};

// The data-level paths the index lists, as written.
std::vector<const std::string*> listed_paths(const ClientIndex& index) {
    std::vector<const std::string*> out;
    if (index.version) {
        for (const auto& lib : index.version->libraries) out.push_back(&lib.path);
        out.push_back(&index.version->client_jar.path);
        out.push_back(&index.version->asset_index.path);
    }
    if (index.guard) out.push_back(&index.guard->path);
    return out;
}

// Points at the index's own strings, so a place is valid only while the index lives.
struct Place {
    const std::string* published;
    const std::string* sha256;
};

std::expected<void, PlanError> claim(std::map<std::string, Place, std::less<>>& places, const std::string& path,
                                     const std::string& sha256) {
    auto rel = checked_relative_path(path);
    if (!rel) return {};
    const std::string& key = rel->text();
    for (std::string_view area : kReserved) {
        // The second comparison drops the slash, so a file named just `cache` is refused too.
        if (key.starts_with(area) || key == area.substr(0, area.size() - 1))
            return std::unexpected(PlanError{PlanError::Kind::UnsafePath, unsafe_path_text(path)});
    }
    // try_emplace keeps the first claim, so later files at the same path are compared with the
    // first one's digest.
    auto [it, added] = places.try_emplace(key, Place{&path, &sha256});
    if (!added && !digest_matches(*it->second.sha256, sha256))
        return std::unexpected(PlanError{PlanError::Kind::PlaceTaken, fmt::format(fmt::runtime(kListedTwice), key)});
    return {};
}

}  // namespace

bool is_listed_place(const ClientIndex& index, const RelPath& path) {
    const std::string& own = path.text();
    for (const std::string* listed : listed_paths(index)) {
        auto rel = checked_relative_path(*listed);
        if (!rel) continue;
        const std::string& other = rel->text();
        // The added slash keeps `libs/a` from matching `libs/ab`.
        if (own == other || other.starts_with(own + "/") || own.starts_with(other + "/")) return true;
    }
    return false;
}

std::expected<void, PlanError> check_listed_places(const ClientIndex& index) {
    std::map<std::string, Place, std::less<>> places;
    if (index.version) {
        // Platform rules are not asked here, so libraries for different platforms may not clash
        // either.
        for (const auto& lib : index.version->libraries)
            if (auto ok = claim(places, lib.path, lib.sha256); !ok) return ok;
        const auto& jar = index.version->client_jar;
        if (auto ok = claim(places, jar.path, jar.sha256); !ok) return ok;
        const auto& assets = index.version->asset_index;
        if (auto ok = claim(places, assets.path, assets.sha256); !ok) return ok;
    }
    if (index.guard) {
        if (auto ok = claim(places, index.guard->path, index.guard->sha256); !ok) return ok;
    }
    // A place that is both a file and the folder of another file: in byte
    // order, a folder's files follow right after "<folder>/".
    for (auto it = places.begin(); it != places.end(); ++it) {
        // Checking only the next entry would miss a clash: with `a`, `a.jar` and `a/b`, the dot
        // sorts before the slash, so `a.jar` stands between.
        const std::string below = it->first + "/";
        if (auto next = places.lower_bound(below); next != places.end() && next->first.starts_with(below))
            return std::unexpected(
                PlanError{PlanError::Kind::PlaceTaken, fmt::format(fmt::runtime(kListedFileAndFolder), it->first)});
    }
    return {};
}

}  // namespace orvalis::core
