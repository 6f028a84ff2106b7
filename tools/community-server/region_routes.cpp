// The launcher configuration and the ping of a region. Several servers on
// different ports act as regions: each one's own scenario.json slows or
// breaks its /api/v1/ping ("delayMs", "status"), and one of them publishes
// the configuration that lists them all.

#include "server.hpp"

#include <httplib.h>

#include <string>

namespace community {
namespace {

// <root>/api/v1/config.json (or a file named plainly "config"), with every
// "{{base}}" replaced by this server's own base URL so that a scenario can
// list the server itself as a region.
void serve_config(const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
    const auto dir = ctx.root / "api" / "v1";
    auto file = file_under(dir, "config.json");
    if (!file) file = file_under(dir, "config");
    auto body = file ? read_whole(*file) : std::nullopt;
    if (!body) {
        answer_json(res, 404, R"({"error":"no configuration in this scenario"})");
        return;
    }
    answer_json(res, 200, with_self_base(std::move(*body), req));
}

}  // namespace

void register_region_routes(RouteTable& table, ServerContext&) {
    table.get(R"(/api/v1/config)", serve_config);
    table.get(R"(/api/v1/ping)", [](const httplib::Request&, httplib::Response& res, ServerContext&) {
        answer_json(res, 200, R"({"ok":true})");
    });
}

}  // namespace community
