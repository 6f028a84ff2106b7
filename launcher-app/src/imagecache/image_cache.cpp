#include "imagecache/image_cache.hpp"

#include "crypto/base64.hpp"
#include "fsutil/document.hpp"
#include "fsutil/entries.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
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

struct Names {
    core::RelPath image;
    core::RelPath tag;
};

std::optional<Names> names_of(std::string_view name) {
    auto image = core::checked_relative_path(std::string(name) + ".png");
    auto tag = core::checked_relative_path(std::string(name) + ".etag");
    if (!image || !tag || image->text().find('/') != std::string::npos) return std::nullopt;
    return Names{std::move(*image), std::move(*tag)};
}

Cached read_cached(const core::Root& folder, const Names& names) {
    Cached c;
    if (auto image = core::read_document(folder, names.image, kImageBodyLimit)) c.image = std::move(*image);
    if (!c.image) return c;
    if (auto tag = core::read_document(folder, names.tag, kTagLimit); tag && core::is_valid_utf8(*tag))
        c.tag = std::string(core::trim_unicode_space(*tag));
    return c;
}

// The image first, then its tag: a tag never stays beside an image it does
// not describe, so a failed image write drops the old tag.
void store(const core::Root& folder, const Names& names, std::string_view body, const std::optional<std::string>& tag) {
    // The launcher's own leftovers go first: nothing else is written here.
    core::remove_leftovers(folder, std::nullopt);
    const bool image_written = folder.write_atomic(names.image, body).has_value();
    if (image_written && tag && folder.write_atomic(names.tag, *tag)) return;
    (void)folder.remove_file(names.tag);
}

std::optional<std::string> as_url(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    return png_data_url(*bytes);
}

}  // namespace

std::string png_data_url(std::string_view bytes) { return std::string(kDataUrlPrefix) + core::base64_encode(bytes); }

ImageCache::ImageCache(const core::Root* data, core::RelPath folder, KeyedLocks& locks, ImageCacheRules rules)
    : data_(data), folder_(std::move(folder)), locks_(locks), rules_(rules) {}

std::expected<std::optional<std::string>, core::CoreError> ImageCache::get(
    std::string_view url, std::string_view name, std::expected<core::HttpClient, core::CoreError> client) const {
    const auto names = names_of(name);
    const std::string key = folder_.text() + "/" + std::string(name);
    // The folder is opened again for each piece of file work, so a link put
    // there in between is replaced again rather than followed.
    const auto folder = [&]() -> std::optional<core::Root> {
        if (data_ == nullptr || !names) return std::nullopt;
        // The folders above it are the layout's own: a link there is refused.
        const auto parent = core::parent_of(folder_);
        std::optional<core::Root> above;
        if (parent) {
            auto opened = core::layout_folder(*data_, *parent, core::FolderOpen::Create);
            if (!opened) return std::nullopt;
            above.emplace(std::move(*opened));
        }
        auto real = (above ? *above : *data_).real_folder(core::fixed_path(core::name_of(folder_)));
        if (!real) return std::nullopt;
        return std::move(*real);
    };
    Cached cached;
    {
        const auto hold = locks_.lock(key);
        if (auto dir = folder()) cached = read_cached(*dir, *names);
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
        if (core::http_stage(reply.error()) == core::NetError::Stage::Body)
            return core::failure(core::http_cause(reply.error()));
        return as_url(cached.image);
    }
    if (reply->status < 200 || reply->status > 299) return as_url(cached.image);
    const auto new_tag = usable_tag(*reply);
    {
        const auto hold = locks_.lock(key);
        if (auto dir = folder()) store(*dir, *names, reply->body, new_tag);
    }
    return png_data_url(reply->body);
}

}  // namespace orvalis::app
