#pragma once

// The launcher's plain requests: their shapes and limits, and a GET that
// answers the reply whatever its status.

#include "net/http.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvalis::app {

// A GET without added headers that reads at most `max_body` body bytes.
inline core::HttpRequest get_request(std::string_view url, std::uint64_t max_body) {
    core::HttpRequest request;
    request.url = std::string(url);
    request.max_body = max_body;
    return request;
}

// `limit` for the reply and, once more, for reading the whole body.
inline core::HttpLimits both_limits(core::Millis limit) {
    core::HttpLimits limits;
    limits.response = limit;
    limits.body = limit;
    return limits;
}

// `limit` for each reply; the body is never read.
inline core::HttpLimits reply_limit(core::Millis limit) {
    core::HttpLimits limits;
    limits.response = limit;
    return limits;
}

using core::is_error_status;

// The time limit of a plain GET and of get_config: for the reply, and again for the body.
inline constexpr core::Millis kPlainGetLimit{30000};

// A GET with the reply whatever its status (a status from 400 to 599 is the
// caller's failure), or the client's error.
// The body is bounded by `max_body`.
std::expected<core::HttpResponse, core::CoreError> http_get(std::string_view url, std::uint64_t max_body,
                                                            core::Millis limit = kPlainGetLimit);

// The reply body read as UTF-8 text (ill-formed bytes become U+FFFD).
std::string body_text(const core::HttpResponse& response);

}  // namespace orvalis::app
