#pragma once

// The community server's pieces that routes share: the route table, the
// context every handler gets, and the hooks through which route files extend
// what /dl serves. Each group of routes lives in its own file and adds itself
// in routes.cpp.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace community {

namespace fs = std::filesystem;

class Scenario;
class RequestLog;

struct ServerContext {
    fs::path root;                     // --root: the scenario folder
    std::optional<fs::path> key_file;  // --key: Ed25519 private key (PEM) for signed documents
    Scenario* scenario = nullptr;
    RequestLog* log = nullptr;

    // Called on the body of every file served under /dl (path relative to
    // <root>/dl, body as read), in order; a filter may rewrite the body (for
    // example to sign a document). An error text answers 500.
    using BodyFilter = std::function<std::optional<std::string>(std::string_view rel, std::string& body)>;
    std::vector<BodyFilter> body_filters;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&, ServerContext&)>;

struct Route {
    std::string method;   // "GET", "POST", ...
    std::string pattern;  // a regular expression matched against the whole path
    Handler handler;
};

class RouteTable {
public:
    void add(std::string method, std::string pattern, Handler handler) {
        routes_.push_back({std::move(method), std::move(pattern), std::move(handler)});
    }
    void get(std::string pattern, Handler h) { add("GET", std::move(pattern), std::move(h)); }
    void post(std::string pattern, Handler h) { add("POST", std::move(pattern), std::move(h)); }
    const std::vector<Route>& routes() const { return routes_; }

private:
    std::vector<Route> routes_;
};

// Every route group of the server, in matching order (routes.cpp).
void register_routes(RouteTable& table, ServerContext& ctx);

// Route groups.
void register_download_routes(RouteTable& table, ServerContext& ctx);      // /dl/...
void register_api_file_routes(RouteTable& table, ServerContext& ctx);      // /api/v1/... from <root>/api/v1
void register_site_routes(RouteTable& table, ServerContext& ctx);          // /site, /site/<name> from <root>/site
void register_region_routes(RouteTable& table, ServerContext& ctx);        // /api/v1/config, /api/v1/ping
void register_signing(RouteTable& table, ServerContext& ctx);              // --key: signs marked /dl documents
void register_auth_routes(RouteTable& table, ServerContext& ctx);          // sign-in, /auth/refresh, /me, /login
void register_game_session_routes(RouteTable& table, ServerContext& ctx);  // POST .../game-session

// Shared helpers for handlers.
// The file under `base` named by the request path's `rel` part, or none when
// the name would leave `base` or is not a regular file.
std::optional<fs::path> file_under(const fs::path& base, std::string_view rel);
std::optional<std::string> read_whole(const fs::path& path);
std::string_view content_type_for(const fs::path& path);
void answer_json(httplib::Response& res, int status, std::string_view json_text);
// "http://<Host header>", the address this server was reached at.
std::string self_base(const httplib::Request& req);
// `text` with every "{{base}}" replaced by self_base(), so that a scenario can
// name the server itself.
std::string with_self_base(std::string text, const httplib::Request& req);

}  // namespace community
