#pragma once

// The sign-in HTTP client and the shapes every sign-in request shares: its
// time limits, the JSON bodies, the two launcher headers, and the wording of
// its failures.
//
// Failure texts, by where the exchange broke:
//   - not sent, or no reply head (connection, TLS, time-out, a bad header):
//     "<context>: <url>: <client text>"
//   - a status from 400 to 599: "<context>: <url> → HTTP 503 Service Unavailable"
//   - the body broke off or came too slowly: "<url>: <client text>", alone
//   - the body is not the expected record: the reader's text, alone; for
//     replies that carry tokens no value of the reply is quoted in it.

#include "errors/errors.hpp"
#include "json/error.hpp"
#include "json/value.hpp"
#include "net/http.hpp"

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvalis::app {

// connect 10 s; request until the reply head 30 s; reading the body 30 s.
core::HttpLimits sign_in_limits();

// A new client with the sign-in limits; the error is the library's text as a Message.
std::expected<core::HttpClient, core::CoreError> http_client();

// A POST of a JSON body (members in byte order of their names) with
// `Content-Type: application/json`.
core::HttpRequest json_post(std::string url, const json::Map& body);
// A POST without a body: `Content-Length: 0` and no content type.
core::HttpRequest empty_post(std::string url);
// Adds X-Launcher-Version and X-Launcher-Platform.
void add_launcher_headers(core::HttpRequest& request);

// A reply that got past the status check.
struct SignInReply {
    int status = 0;
    std::string body;  // empty when the status was one of the `direct` ones
};

// Sends the request with a client of its own. A status listed in `direct`
// answers at once without its body being read; any other status from 400 to
// 599 is a failure with the context; the rest come back with their body.
std::expected<SignInReply, core::CoreError> exchange(std::string_view context, const core::HttpRequest& request,
                                                     std::initializer_list<int> direct = {});

// The reader's fault text with the values it would quote left out
// ("invalid type: string, expected u64 at line 1 column 9").
std::string text_without_values(const json::Error& error);

}  // namespace orvalis::app
