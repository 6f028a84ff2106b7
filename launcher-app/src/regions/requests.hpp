#pragma once

// The shapes of the plain requests the region code sends.

#include "net/http.hpp"

#include <cstdint>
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

}  // namespace orvalis::app
