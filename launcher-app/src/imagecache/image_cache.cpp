#include "imagecache/image_cache.hpp"

#include "crypto/base64.hpp"
#include "fsutil/document.hpp"
#include "fsutil/entries.hpp"
#include "fsutil/fsutil.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <utility>

namespace orvalis::app {

namespace fs = std::filesystem;

namespace {

// The most bytes of a kept entity tag that are read.
constexpr std::uint64_t kTagLimit = 64 * 1024;

struct Cached {
    std::optional<std::string> image;
    std::optional<std::string> tag;  // only read when there is an image
};

// A tag that can stand in a header as it is: tab and visible ASCII (and
// bytes above it). A stored tag with any other control byte would be a
// request the HTTP layer cannot send unchanged, so none is sent.
bool sendable_tag(std::string_view tag) {
    return std::none_of(tag.begin(), tag.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && c != '\t') || b == 0x7F;
    });
}

// A reply tag worth keeping: tab and 0x20-0x7E only.
std::optional<std::string> usable_tag(const core::HttpResponse& reply) {
    auto tag = reply.header("ETag");
    if (!tag) return std::nullopt;
    const bool usable = std::all_of(tag->begin(), tag->end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return c == '\t' || (b >= 0x20 && b <= 0x7E);
    });
    return usable ? std::optional(std::string(*tag)) : std::nullopt;
}

Cached read_cached(const fs::path& image_path, const fs::path& tag_path) {
    Cached c;
    if (auto image = core::read_document(image_path, kImageBodyLimit)) c.image = std::move(*image);
    if (!c.image) return c;
    if (auto tag = core::read_document(tag_path, kTagLimit); tag && core::is_valid_utf8(*tag))
        c.tag = std::string(core::trim_unicode_space(*tag));
    return c;
}

// The image first, then its tag: a tag never stays beside an image it does
// not describe, so a failed image write drops the old tag.
void store(const fs::path& folder, const fs::path& image_path, const fs::path& tag_path, std::string_view body,
           const std::optional<std::string>& tag) {
    (void)core::create_dirs(folder);
    const bool image_written = core::write_atomic(image_path, body).has_value();
    if (image_written && tag && core::write_atomic(tag_path, *tag)) return;
    (void)core::remove_file(tag_path);
}

std::optional<std::string> as_url(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    return png_data_url(*bytes);
}

}  // namespace

std::string png_data_url(std::string_view bytes) { return std::string(kDataUrlPrefix) + core::base64_encode(bytes); }

ImageCache::ImageCache(fs::path folder, KeyedLocks& locks, ImageCacheRules rules)
    : folder_(std::move(folder)), locks_(locks), rules_(rules) {}

fs::path ImageCache::image_path(std::string_view name) const { return folder_ / (std::string(name) + ".png"); }
fs::path ImageCache::tag_path(std::string_view name) const { return folder_ / (std::string(name) + ".etag"); }

std::expected<std::optional<std::string>, core::CoreError> ImageCache::get(
    std::string_view url, std::string_view name, std::expected<core::HttpClient, core::CoreError> client) const {
    const fs::path image = image_path(name);
    const fs::path tag = tag_path(name);
    Cached cached;
    {
        const auto hold = locks_.lock(image.native());
        cached = read_cached(image, tag);
    }
    if (!client) return rules_.cached_without_client ? as_url(cached.image) : std::nullopt;

    core::HttpRequest request;
    request.url = std::string(url);
    request.max_body = kImageBodyLimit;
    if (cached.tag) {
        if (!sendable_tag(*cached.tag)) return as_url(cached.image);
        request.headers.push_back({std::string(rules_.tag_header), *cached.tag});
    }
    auto reply = client->send(request);
    if (!reply) {
        // A head that arrived means the body broke off after it.
        if (reply.error().kind == core::HttpError::Kind::Body) return core::failure(std::move(reply.error().text));
        return as_url(cached.image);
    }
    if (reply->status < 200 || reply->status > 299) return as_url(cached.image);
    const auto new_tag = usable_tag(*reply);
    {
        const auto hold = locks_.lock(image.native());
        store(folder_, image, tag, reply->body, new_tag);
    }
    return png_data_url(reply->body);
}

}  // namespace orvalis::app
