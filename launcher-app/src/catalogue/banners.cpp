/*
 * Checks a banner path, derives a cache file name and a download address from it, and hands both
 * to the image cache for the answer. The path check comes first, so a refused path reaches neither
 * disk nor network. The name keeps only filtered characters, while the address keeps the path as
 * it was given.
 */
#include "catalogue/banners.hpp"

#include "catalogue/showcase.hpp"
#include "imagecache/image_cache.hpp"
#include "net/http.hpp"
#include "text/ascii.hpp"

namespace orvalis::app {

namespace fs = std::filesystem;

namespace {

bool is_cache_char(char c) { return core::ascii_alnum(c) || c == '-' || c == '_'; }

std::string filtered(std::string_view s) {
    std::string out;
    for (char c : s)
        if (is_cache_char(c)) out.push_back(c);
    return out;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Works from the end and tries again after a "." segment: "a/b/./" loses its slash, yields ".", is
// cut to "a/b" and then gives "b". The result is a view into the caller's text, and it is empty
// when nothing but separators and "." segments was there.
std::string_view last_segment(std::string_view path) {
    while (!path.empty()) {
        while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
        const auto sep = path.find_last_of("/\\");
        const auto segment = sep == std::string_view::npos ? path : path.substr(sep + 1);
        if (segment != ".") return segment;
        path = sep == std::string_view::npos ? std::string_view() : path.substr(0, sep);
    }
    return {};
}

constexpr ImageCacheRules kBannerRules{.tag_header = "if-none-match", .cached_without_client = true};

}  // namespace

std::string banner_cache_id(std::string_view client_id) { return filtered(client_id); }

// "clients/x/hero.v2.png" gives the segment "hero.v2.png", loses only the last extension, and ends
// as "herov2" because the filter drops the inner dot.
std::string banner_cache_stem(std::string_view path) {
    std::string_view segment = last_segment(path);
    const auto dot = segment.rfind('.');
    // ".name" with no other dot is a name without an extension.
    if (dot != std::string_view::npos && !(dot == 0 && segment.find('.', 1) == std::string_view::npos))
        segment = segment.substr(0, dot);
    return filtered(segment);
}

bool is_banner_path(std::string_view path) {
    return path.starts_with("clients/") && path.find("..") == std::string_view::npos;
}

std::expected<std::optional<std::string>, core::CoreError> get_banner_body(AppState& state, std::string_view client_id,
                                                                           std::string_view path) {
    if (!is_banner_path(path)) return core::failure(std::string(kBadBannerPath));
    const std::string name = banner_cache_id(client_id) + "-" + banner_cache_stem(path);
    static const core::RelPath kBanners = core::fixed_path("cache/banners");
    // Failing to get the data folder is no error here: the cache is then built with a null root.
    auto data = state.data();
    const ImageCache cache(data ? *data : nullptr, kBanners, state.banner_locks, kBannerRules);
    return cache.get(dl_base(state) + "/" + std::string(path), name, showcase_client());
}

}  // namespace orvalis::app
