/*
 * Sends a plain GET through a client made for that one call, and decodes reply bodies leniently,
 * so broken bytes never make a body unreadable here.
 */
#include "regions/requests.hpp"

#include "text/utf8.hpp"

#include <utility>

namespace orvalis::app {

std::expected<core::HttpResponse, core::CoreError> http_get(std::string_view url, std::uint64_t max_body,
                                                            core::Millis limit) {
    auto client = core::HttpClient::create(both_limits(limit));
    if (!client) return std::unexpected(std::move(client.error()));
    return client->send(get_request(url, max_body));
}

std::string body_text(const core::HttpResponse& response) { return core::utf8_lossy(response.body); }

}  // namespace orvalis::app
