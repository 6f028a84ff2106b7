/*
 * Fetches the profiles with the session's token and, if the server refuses that token, renews the
 * session once and asks again. fetch_profiles makes a single request and reports a 401 through its
 * flag; list_profiles_body owns the session and decides on the second try. Client, status and JSON
 * failures all pass through failed, which gives them one common prefix.
 */
#include "catalogue/showcase.hpp"

#include "auth/session.hpp"
#include "json/reader.hpp"

#include <fmt/format.h>

#include <chrono>

namespace orvalis::app {

namespace {

std::string failed(std::string_view detail) { return fmt::format(fmt::runtime(kShowcaseFailed), detail); }

}  // namespace

core::HttpLimits showcase_limits() {
    using namespace std::chrono_literals;
    // Limits that aren't set here keep their HttpLimits defaults.
    core::HttpLimits limits;
    limits.response = 30s;
    limits.body = 30s;
    return limits;
}

std::expected<core::HttpClient, core::CoreError> showcase_client() {
    return core::HttpClient::create(showcase_limits());
}

std::expected<json::Value, core::CoreError> fetch_profiles(std::string_view api, std::string_view access_token,
                                                           bool* refused) {
    auto client = showcase_client();
    if (!client) return core::failure(failed(core::error_text(client.error())));
    core::HttpRequest request;
    request.url = std::string(api) + "/profiles";
    request.headers.push_back({"Authorization", fmt::format("Bearer {}", access_token)});
    auto reply = client->send(request);
    if (!reply) return core::failure(failed(core::http_cause(reply.error())));
    // Set before the status check, so the caller learns of a 401 even though the call returns an
    // error. Without a reply the flag stays untouched, which is why list_profiles_body starts it
    // at false.
    if (refused != nullptr) *refused = reply->status == 401;
    if (core::is_error_status(reply->status))
        return core::failure(
            failed(fmt::format("{} → HTTP {}", core::url_for_display(request.url), core::status_text(reply->status))));
    auto value = json::parse(reply->body);
    if (!value) return core::failure(failed(value.error().text()));
    return std::move(*value);
}

std::expected<json::Value, core::CoreError> list_profiles_body(AppState& state) {
    auto session = valid_session(state);
    if (!session) return core::failure(std::string(kShowcaseNeedsSession));
    state.tokens_seen->remember(session->access_token);
    bool refused = false;
    auto profiles = fetch_profiles(api_base(state), session->access_token, &refused);
    // Other failures, such as a 500 or a lost connection, are returned as they are: a new token
    // wouldn't cure them.
    if (profiles || !refused) return profiles;
    // The server has refused the token (revoked, or expired early): one
    // renewal and one more request; a refused renewal has marked the account
    // expired, and the page is told that a sign-in is needed.
    auto renewed = renew_refused(state, *session);
    if (!renewed) return core::failure(std::string(kShowcaseNeedsSession));
    state.tokens_seen->remember(renewed->access_token);
    // No flag is passed this time. A second 401 comes back as an ordinary HTTP error, so renewals
    // can't loop.
    return fetch_profiles(api_base(state), renewed->access_token);
}

}  // namespace orvalis::app
