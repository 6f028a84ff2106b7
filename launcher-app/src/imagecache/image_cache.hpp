#pragma once

// A file cache of images fetched with a conditional GET, answered as data
// URLs: each image is kept as <name>.png with the entity tag of the reply
// that brought it in <name>.etag, revalidated on every call, and answered
// from the cache when the server has nothing new or cannot be reached.
// Skins and client banners both keep their pictures this way; what differs
// between them is a rule of the cache.

#include "errors/errors.hpp"
#include "fsutil/root.hpp"
#include "net/http.hpp"
#include "state/keyed_locks.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// "data:image/png;base64,<bytes>"
std::string png_data_url(std::string_view bytes);

// The most bytes of one image that are read (skins and banners are far smaller).
inline constexpr std::uint64_t kImageBodyLimit = 16ULL * 1024 * 1024;

struct ImageCacheRules {
    // The conditional-request header as this cache's server documents it.
    std::string_view tag_header;
    // Whether the cached copy answers when no HTTP client can be built.
    bool cached_without_client = false;
};

class ImageCache {
public:
    // The cache keeps its files in the folder `folder` of the data folder
    // `data` (none: nothing is kept or read); a link standing at that folder
    // or on the way to it is removed as the link itself and a real folder
    // made there, so no image is read or written through it. `locks`
    // serialises the reads and writes of one name's two files; it must
    // outlive the cache.
    ImageCache(const core::Root* data, core::RelPath folder, KeyedLocks& locks, ImageCacheRules rules);

    // The image at `url` as a data URL, through `client` (or its failure to
    // be built): none when there is neither a new image nor a cached copy;
    // the HTTP client's text when a 2xx body broke off (the cached copy is
    // not used then). The lock of the name is held around the file work
    // only, never across the request.
    std::expected<std::optional<std::string>, core::CoreError> get(
        std::string_view url, std::string_view name, std::expected<core::HttpClient, core::CoreError> client) const;

private:
    const core::Root* data_;
    core::RelPath folder_;
    KeyedLocks& locks_;
    ImageCacheRules rules_;
};

}  // namespace orvalis::app
