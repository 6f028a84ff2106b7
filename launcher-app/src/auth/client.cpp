/*
 * Builds sign-in requests and runs them, sorting each outcome into a reply or a worded failure.
 * exchange streams into a ReplySink, which decides at the reply head whether the body is wanted;
 * its deliberate stop comes back as a stream error, and exchange has to tell that from a real one.
 * text_without_values serves a later step, when a received body fails to parse.
 */
#include "auth/client.hpp"

#include "json/writer.hpp"
#include "platform_id/platform_id.hpp"
#include "version/version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace orvalis::app {
namespace {

using core::is_error_status;

// Collects the body of a reply whose status lets it through; stops at the
// head of any other.
class ReplySink final : public core::ResponseSink {
public:
    explicit ReplySink(std::initializer_list<int> direct) : direct_(direct) {}

    bool head(int status) override {
        status_ = status;
        body_.clear();
        // Error statuses stop here too, so their bodies are never collected. With direct {404},
        // both 404 and 500 stop at the head, and exchange separates them afterwards.
        stopped_at_head_ =
            is_error_status(status) || std::find(direct_.begin(), direct_.end(), status) != direct_.end();
        return !stopped_at_head_;
    }
    bool data(std::string_view chunk) override {
        body_.append(chunk);
        return true;
    }

    int status() const { return status_; }
    bool stopped_at_head() const { return stopped_at_head_; }
    std::string take_body() { return std::move(body_); }

private:
    // Holds a view of the caller's list, not a copy, so the sink must not outlive the call that
    // supplied it.
    std::initializer_list<int> direct_;
    int status_ = 0;
    bool stopped_at_head_ = false;
    std::string body_;
};

}  // namespace

core::HttpLimits sign_in_limits() {
    core::HttpLimits limits;
    limits.connect = core::Millis(10'000);
    limits.response = core::Millis(30'000);
    limits.body = core::Millis(30'000);
    return limits;
}

std::expected<core::HttpClient, core::CoreError> http_client() { return core::HttpClient::create(sign_in_limits()); }

core::HttpRequest json_post(std::string url, const json::Map& body) {
    core::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json::write_compact(json::Value(body));
    return request;
}

core::HttpRequest empty_post(std::string url) {
    core::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    // An empty body still sends its length; the client drops the content type.
    request.body = std::string();
    return request;
}

void add_launcher_headers(core::HttpRequest& request) {
    request.headers.push_back({"X-Launcher-Version", std::string(core::kLauncherVersion)});
    request.headers.push_back({"X-Launcher-Platform", std::string(core::current_platform().header_platform)});
}

std::expected<SignInReply, core::CoreError> exchange(std::string_view context, const core::HttpRequest& request,
                                                     std::initializer_list<int> direct) {
    // Failure texts use this display form, never request.url itself.
    const std::string shown = core::url_for_display(request.url);
    auto client = http_client();
    if (!client) return core::failure(fmt::format("{}: {}: {}", context, shown, core::error_text(client.error())));
    ReplySink sink(direct);
    auto streamed = client->stream(request, sink);
    // A Stopped error counts as success only if the sink itself refused the body; any other stream
    // error is a failure.
    if (!streamed &&
        !(core::http_stage(streamed.error()) == core::NetError::Stage::Stopped && sink.stopped_at_head())) {
        // A break in the body is worded without the context, unlike the failures before it.
        if (core::http_stage(streamed.error()) == core::NetError::Stage::Body)
            return core::failure(fmt::format("{}: {}", shown, core::http_cause(streamed.error())));
        return core::failure(fmt::format("{}: {}: {}", context, shown, core::http_cause(streamed.error())));
    }
    const int status = sink.status();
    // A listed error status passes and returns with an empty body: with direct {404}, 404 gives
    // {404, ""} while 500 becomes a failure.
    if (is_error_status(status) && std::find(direct.begin(), direct.end(), status) == direct.end())
        return core::failure(fmt::format("{}: {} → HTTP {}", context, shown, core::status_text(status)));
    return SignInReply{status, sink.take_body()};
}

// Cuts the found value down to its kind. For the message `invalid type: string "abc", expected
// u64` the prefix is 14 characters, found is `string "abc"`, and the result is `invalid type:
// string, expected u64`. Messages with neither prefix stay unchanged.
std::string text_without_values(const json::Error& error) {
    json::Error out = error;
    for (std::string_view prefix : {"invalid type: ", "invalid value: "}) {
        // The views point into the argument, not into the copy, so assigning out.message below
        // does not invalidate them.
        std::string_view m = error.message;
        if (!m.starts_with(prefix)) continue;
        // Searched from the end, since a quoted value could itself contain ", expected ".
        const auto expected = m.rfind(", expected ");
        // Without this check the length in the next substr could wrap below zero.
        if (expected == std::string_view::npos || expected < prefix.size()) break;
        std::string_view found = m.substr(prefix.size(), expected - prefix.size());
        // A found text that starts with none of these kinds is kept as it is.
        for (std::string_view kind : {"string", "integer", "floating point", "boolean"}) {
            if (found.starts_with(kind)) {
                found = kind;
                break;
            }
        }
        out.message = std::string(prefix).append(found).append(m.substr(expected));
        break;
    }
    return out.text();
}

}  // namespace orvalis::app
