#include "catalogue/banners.hpp"

#include "catalogue/showcase.hpp"
#include "crypto/base64.hpp"
#include "fsutil/fsutil.hpp"
#include "net/http.hpp"
#include "text/utf8.hpp"

#include <unistd.h>


namespace orvalis::app {

namespace fs = std::filesystem;

namespace {

bool is_cache_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string filtered(std::string_view s) {
    std::string out;
    for (char c : s)
        if (is_cache_char(c)) out.push_back(c);
    return out;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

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

struct Cached {
    std::optional<std::string> image;
    std::optional<std::string> tag;  // only read when there is an image
};

Cached read_cached(const fs::path& image_path, const fs::path& tag_path) {
    Cached c;
    if (auto image = core::read_file(image_path)) c.image = std::move(*image);
    if (!c.image) return c;
    if (auto tag = core::read_file(tag_path); tag && core::is_valid_utf8(*tag)) {
        c.tag = std::string(core::trim_unicode_space(*tag));
    }
    return c;
}

std::optional<std::string> entity_tag(const core::HttpResponse& reply) {
    auto tag = reply.header("etag");
    if (!tag) return std::nullopt;
    for (char c : *tag) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7e)) return std::nullopt;
    }
    return std::string(*tag);
}

// The tag is written only after its image: a tag never stands beside an
// image it does not describe, and a failed image write drops the old tag.
void store(const fs::path& dir, const fs::path& image_path, const fs::path& tag_path, std::string_view body,
           const std::optional<std::string>& tag) {
    (void)core::create_dirs(dir);
    const bool image_written = core::write_atomic(image_path, body).has_value();
    if (image_written && tag) {
        if (core::write_atomic(tag_path, *tag)) return;
    }
    ::unlink(tag_path.c_str());
}

std::optional<std::string> as_url(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    return png_data_url(*bytes);
}

}  // namespace

std::string banner_cache_id(std::string_view client_id) { return filtered(client_id); }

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

std::string png_data_url(std::string_view bytes) { return "data:image/png;base64," + core::base64_encode(bytes); }

std::expected<std::optional<std::string>, std::string> get_banner_body(AppState& state, std::string_view client_id,
                                                                       std::string_view path) {
    if (!is_banner_path(path)) return std::unexpected(std::string(kBadBannerPath));
    const std::string name = banner_cache_id(client_id) + "-" + banner_cache_stem(path);
    const fs::path dir = state.data_dir / "cache" / "banners";
    const fs::path image_path = dir / (name + ".png");
    const fs::path tag_path = dir / (name + ".etag");

    Cached cached;
    {
        const auto hold = state.banner_locks.lock(name);
        cached = read_cached(image_path, tag_path);
    }
    core::HttpRequest request;
    request.url = dl_base(state) + "/" + std::string(path);
    if (cached.tag) request.headers.push_back({"if-none-match", *cached.tag});

    auto client = core::HttpClient::create(showcase_limits());
    if (!client) return as_url(cached.image);
    auto reply = client->send(request);
    if (!reply) {
        // A head that arrived means the body broke off after it.
        if (reply.error().kind == core::HttpError::Kind::Body) return std::unexpected(std::move(reply.error().text));
        return as_url(cached.image);
    }
    if (reply->status < 200 || reply->status > 299) return as_url(cached.image);
    const auto tag = entity_tag(*reply);
    {
        const auto hold = state.banner_locks.lock(name);
        store(dir, image_path, tag_path, reply->body, tag);
    }
    return png_data_url(reply->body);
}

}  // namespace orvalis::app
