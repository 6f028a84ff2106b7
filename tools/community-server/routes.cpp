#include "server.hpp"

namespace community {

// One line per route group; earlier groups match first. The catch-all 404 is
// added by the server after all of them.
void register_routes(RouteTable& table, ServerContext& ctx) {
    register_signing(table, ctx);
    register_download_routes(table, ctx);
    register_region_routes(table, ctx);
    register_auth_routes(table, ctx);
    register_game_session_routes(table, ctx);
    register_api_file_routes(table, ctx);
    register_site_routes(table, ctx);
}

}  // namespace community
