/*
 * Fetches the configuration document in two ways over one shared request helper. Both turn the
 * body into text before parsing; they differ in strictness and in what the caller learns. The
 * lenient fetch demands a LauncherConfig and folds every failure into none, while the command body
 * takes any JSON and returns a text for each failure.
 */
#include "regions/remote_config.hpp"

#include "json/reader.hpp"
#include "state/app_state.hpp"

#include <fmt/format.h>

#include <utility>

namespace orvalis::app {
namespace {

// One client per call: the reply and, once more, the whole body within `limit`.
std::expected<core::HttpResponse, core::CoreError> get_with_limit(std::string_view url, core::Millis limit) {
    auto client = core::HttpClient::create(both_limits(limit));
    if (!client) return std::unexpected(std::move(client.error()));
    auto reply = client->send(get_request(url, kConfigBodyLimit));
    // A failed request is reported with its address in display form, followed by the cause.
    if (!reply)
        return core::failure(fmt::format("{}: {}", core::url_for_display(url), core::http_cause(reply.error())));
    return std::move(*reply);
}

}  // namespace

std::string config_url(const AppState& state) { return api_base(state) + "/config"; }

std::optional<LauncherConfig> fetch_launcher_config(const std::string& url, core::Millis limit) {
    auto reply = get_with_limit(url, limit);
    // The reply is tested before its status is read, since a failed request has no status.
    if (!reply || is_error_status(reply->status)) return std::nullopt;
    auto config = parse_launcher_config(body_text(*reply));
    if (!config) return std::nullopt;
    return std::move(*config);
}

std::expected<json::Value, core::CoreError> get_config_body(const std::string& url, core::Millis limit) {
    auto reply = get_with_limit(url, limit);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (is_error_status(reply->status))
        return core::failure(fmt::format("{} → HTTP {}", core::url_for_display(url), core::status_text(reply->status)));
    auto value = json::parse(body_text(*reply));
    if (!value) return std::unexpected(std::move(value.error()));
    return std::move(*value);
}

}  // namespace orvalis::app
