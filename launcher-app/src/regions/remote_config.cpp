#include "regions/remote_config.hpp"

#include "json/reader.hpp"
#include "regions/requests.hpp"
#include "state/app_state.hpp"
#include "text/utf8.hpp"
#include "version/version.hpp"

#include <fmt/format.h>

#include <utility>

namespace orvalis::app {
namespace {

// One client per call: the reply and, once more, the whole body within `limit`.
std::expected<core::HttpResponse, core::CoreError> get_with_limit(std::string_view url, core::Millis limit) {
    auto client = core::HttpClient::create(both_limits(limit));
    if (!client) return std::unexpected(std::move(client.error()));
    auto reply = client->send(get_request(url, kConfigBodyLimit));
    if (!reply) return core::failure(fmt::format("{}: {}", core::url_for_display(url), reply.error().text));
    return std::move(*reply);
}

}  // namespace

std::string config_url(const AppState& state) { return api_base(state) + "/config"; }

std::optional<LauncherConfig> fetch_launcher_config(const std::string& url, core::Millis limit) {
    auto reply = get_with_limit(url, limit);
    if (!reply || is_error_status(reply->status)) return std::nullopt;
    auto config = parse_launcher_config(body_text(*reply));
    if (!config) return std::nullopt;
    return std::move(*config);
}

std::expected<void, core::CoreError> check_min_version(const AppState& state, core::Millis limit) {
    const auto config = fetch_launcher_config(config_url(state), limit);
    if (!config || !core::is_newer_than_current(config->min_launcher_version)) return {};
    return core::failure(
        fmt::format(fmt::runtime(kOutdatedLauncher), core::kLauncherVersion, config->min_launcher_version));
}

std::expected<core::HttpResponse, core::HttpError> http_get(std::string_view url, std::uint64_t max_body,
                                                            core::Millis limit) {
    auto client = core::HttpClient::create(both_limits(limit));
    if (!client) return std::unexpected(core::HttpError{core::HttpError::Kind::Send, core::error_text(client.error())});
    return client->send(get_request(url, max_body));
}

std::string body_text(const core::HttpResponse& response) { return core::utf8_lossy(response.body); }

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
