// Static content: /dl/... from <root>/dl, and API documents that a scenario
// keeps as files under <root>/api/v1 (routes of their own take precedence).

#include "server.hpp"

#include "crypto/hash.hpp"

#include <httplib.h>

#include <fstream>
#include <sstream>

namespace community {

std::optional<fs::path> file_under(const fs::path& base, std::string_view rel) {
    if (rel.empty() || rel.front() == '/') return std::nullopt;
    fs::path p(rel);
    for (const auto& part : p)
        if (part == ".." || part == ".") return std::nullopt;
    fs::path full = base / p;
    std::error_code ec;
    if (!fs::is_regular_file(full, ec)) return std::nullopt;
    // A link under the root may point anywhere; only what really lies inside is served.
    const fs::path real = fs::canonical(full, ec);
    if (ec) return std::nullopt;
    const fs::path root = fs::canonical(base, ec);
    if (ec) return std::nullopt;
    const fs::path inside = real.lexically_relative(root);
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    return full;
}

std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return std::move(s).str();
}

std::string_view content_type_for(const fs::path& path) {
    auto ext = path.extension().string();
    if (ext == ".json") return "application/json";
    if (ext == ".png") return "image/png";
    if (ext == ".txt") return "text/plain";
    if (ext == ".html") return "text/html; charset=utf-8";
    return "application/octet-stream";
}

void answer_json(httplib::Response& res, int status, std::string_view json_text) {
    res.status = status;
    res.set_content(std::string(json_text), "application/json");
}

std::string self_base(const httplib::Request& req) { return "http://" + req.get_header_value("Host"); }

std::string with_self_base(std::string text, const httplib::Request& req) {
    constexpr std::string_view self = "{{base}}";
    const std::string base = self_base(req);
    for (auto at = text.find(self); at != std::string::npos; at = text.find(self, at + base.size()))
        text.replace(at, self.size(), base);
    return text;
}

namespace {

// `rel` names the document (the body filters see it); its bytes come from
// `from`, the same path unless the scenario serves another file in its place.
void serve_file(const fs::path& base, std::string_view rel, httplib::Response& res, ServerContext& ctx, bool filtered,
                std::string_view from) {
    auto file = file_under(base, from);
    auto body = file ? read_whole(*file) : std::nullopt;
    if (!body) {
        answer_json(res, 404, R"({"error":"not found"})");
        return;
    }
    if (filtered) {
        for (const auto& filter : ctx.body_filters) {
            if (auto err = filter(rel, *body)) {
                res.status = 500;
                res.set_content(*err, "text/plain");
                return;
            }
        }
    }
    if (filtered) res.set_header("ETag", "\"" + orvalis::core::sha256_hex(*body) + "\"");
    // No status of our own: httplib answers 200, or 206 for a Range request.
    res.set_content(std::move(*body), std::string(content_type_for(*file)));
}

void serve_file(const fs::path& base, std::string_view rel, httplib::Response& res, ServerContext& ctx, bool filtered) {
    serve_file(base, rel, res, ctx, filtered, rel);
}

// The scenario's "aliases": a /dl path answered from another /dl file, read
// at each request. Without an entry, the path's own file; an entry that does
// not name a /dl path, no file (404).
std::string aliased(ServerContext& ctx, const std::string& rel) {
    if (!ctx.scenario) return rel;
    const auto doc = ctx.scenario->document();
    const auto* aliases = doc.get("aliases");
    if (!aliases || !aliases->is_object()) return rel;
    const auto* to = aliases->get("/dl/" + rel);
    if (!to) return rel;
    constexpr std::string_view prefix = "/dl/";
    if (!to->is_string() || !to->as_string().starts_with(prefix)) return {};
    return to->as_string().substr(prefix.size());
}

}  // namespace

void register_download_routes(RouteTable& table, ServerContext&) {
    table.get(R"(/dl/(.+))", [](const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
        const std::string rel = req.matches[1].str();
        serve_file(ctx.root / "dl", rel, res, ctx, true, aliased(ctx, rel));
    });
}

void register_api_file_routes(RouteTable& table, ServerContext&) {
    table.get(R"(/api/v1/(.+))", [](const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
        serve_file(ctx.root / "api" / "v1", req.matches[1].str(), res, ctx, false);
    });
}

// The community site's pages that the launcher links to: "/site" is
// <root>/site/index.html, "/site/<name>" is <root>/site/<name>.html for a
// name of lower-case letters, digits and "-".
void register_site_routes(RouteTable& table, ServerContext&) {
    table.get(R"(/site/?)", [](const httplib::Request&, httplib::Response& res, ServerContext& ctx) {
        serve_file(ctx.root / "site", "index.html", res, ctx, false);
    });
    table.get(R"(/site/([a-z0-9-]+))", [](const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
        serve_file(ctx.root / "site", req.matches[1].str() + ".html", res, ctx, false);
    });
}

}  // namespace community
