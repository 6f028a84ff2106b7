#include "windows_setup/ensure.hpp"

#include "net/http.hpp"
#include "update/latest.hpp"

#include <chrono>

namespace orvalis::app {

std::optional<Webview2Artifact> fetch_webview2_artifact(const AppState& state, std::string_view platform_key) {
    using namespace std::chrono_literals;
    core::HttpLimits limits;
    limits.connect = 10s;
    // 30 s for the whole request: the head and the body each get no longer.
    limits.response = 30s;
    limits.body = 30s;
    auto client = core::HttpClient::create(limits);
    if (!client) return std::nullopt;
    core::HttpRequest request;
    request.url = dl_base(state) + "/launcher/latest.json";
    request.max_body = core::kLatestBodyLimit;
    auto reply = client->send(request);
    if (!reply || core::is_error_status(reply->status)) return std::nullopt;
    // Only the document counts here: no local build, the decision is not used.
    auto decided = core::decide_update(reply->body, state.index_key, std::nullopt);
    if (!decided) return std::nullopt;
    auto entry = decided->latest.webview2.find(platform_key);
    if (entry == decided->latest.webview2.end()) return std::nullopt;
    return Webview2Artifact{entry->second.url, entry->second.sha256, entry->second.size};
}

}  // namespace orvalis::app
