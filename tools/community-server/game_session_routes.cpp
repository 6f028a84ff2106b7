// The game-session service of native games (README.md, "Game sessions"):
// POST <any prefix>/game-session with a bearer token answers the scenario's
// `gameSession` value, or a fixed demo pair without one.

#include "scenario.hpp"
#include "server.hpp"

#include "json/writer.hpp"

#include <httplib.h>

#include <string>

namespace community {
namespace {

namespace json = orvalis::json;

constexpr std::string_view kDemoSession = R"({"identityToken":"it-demo","sessionToken":"st-demo"})";

void game_session(const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
    const std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with("Bearer ") || auth.size() == 7) {
        answer_json(res, 401, R"({"error":"no bearer token"})");
        return;
    }
    const json::Value doc = ctx.scenario->document();
    if (const json::Value* reply = doc.get("gameSession")) answer_json(res, 200, json::write_compact(*reply));
    else answer_json(res, 200, kDemoSession);
}

}  // namespace

void register_game_session_routes(RouteTable& table, ServerContext&) {
    table.post("(/.*)?/game-session", game_session);
}

}  // namespace community
