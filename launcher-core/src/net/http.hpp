#pragma once

// The blocking HTTP client (libcurl underneath; no curl header here).
//
// Time limits come in the shapes the launcher's clients need, all optional:
// connecting; waiting for the response head (from the start of the request);
// each single wait for more body data; the whole body. A client keeps a small
// pool of connections, so the threads of one operation that share a client
// reuse them: each request takes an idle handle (with its open connection)
// and gives it back when it ends. Only http and https are spoken, redirects
// are followed (at most 10, http and https only), and the status of a reply
// is that of the last response.

#include "errors/errors.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

using Millis = std::chrono::milliseconds;

struct HttpLimits {
    std::optional<Millis> connect;   // none: the library's default
    std::optional<Millis> response;  // until the final response head has arrived
    std::optional<Millis> read;      // each wait for more body data
    std::optional<Millis> body;      // the whole body, from the end of the head
    std::optional<Millis> total;     // the whole request, from its start to the body's end
    // The slowest a body may arrive: fewer than `bytes` in any `window`
    // (counted from the end of the head) ends the transfer.
    struct Rate {
        std::uint64_t bytes = 0;
        Millis window{0};
    };
    std::optional<Rate> min_rate;
    std::optional<std::chrono::seconds> keepalive;  // TCP keep-alive probes after this much silence
    Millis poll{50};                                // how often a waiting transfer looks at its cancel flag
};

struct HttpHeader {
    std::string name;
    std::string value;
};

// The most body bytes a request takes when its caller names no bound of its
// own: well above any reply of the services the launcher talks to.
inline constexpr std::uint64_t kDefaultBodyLimit = 4ULL * 1024 * 1024;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;  // sent as it is; set a Content-Type header yourself
    // No reply body longer than this is read: a stated length above it ends
    // the transfer at the head, and a body that grows past it ends before the
    // piece that would cross it is handed on. Either is a `Body` error whose
    // text is `body_limit_text(max_body)`.
    std::uint64_t max_body = kDefaultBodyLimit;
};

// "response body larger than {} bytes".
std::string body_limit_text(std::uint64_t max_body);

// Every request takes at most this much of response heads: every hop's
// head and the trailers after a chunked body, counted together, in bytes
// and in lines. Past either a request fails (a `Send` error before the
// final head, `Body` after it) with `head_limit_text()`.
inline constexpr std::uint64_t kHeadByteLimit = 256 * 1024;
inline constexpr std::uint64_t kHeadLineLimit = 1000;
// "response headers larger than 262144 bytes or 1000 lines".
std::string head_limit_text();
// libcurl's own bound on one header line (its CURL_MAX_HTTP_HEADER), which
// it reports as running out of memory: "response header line longer than 102400 bytes".
inline constexpr std::uint64_t kHeadLineByteLimit = 100 * 1024;
std::string head_line_limit_text();

// A status from 400 to 599: the server refused or failed the request.
constexpr bool is_error_status(int status) { return status >= 400 && status <= 599; }

struct HttpResponse {
    int status = 0;
    std::vector<HttpHeader> headers;  // of the final response, in arrival order
    std::string body;
    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string_view> header(std::string_view name) const;
};

// A request that ended without a complete reply fails with a CoreError
// holding a NetError: Cancelled when the cancel flag was seen while waiting,
// else a Network failure with the stage the transfer had reached (see
// NetError::Stage) and the client's own words (libcurl's message, or ours for
// the time limits). Callers read it with these.
bool http_cancelled(const CoreError& e);
// The stage of the client's Network failure, or none.
std::optional<NetError::Stage> http_stage(const CoreError& e);
// The client's own words, for the caller's sentence around them.
std::string http_cause(const CoreError& e);

// Receives a streamed response. Both calls run on the requesting thread.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    // The final response head has arrived; false ends the transfer before
    // any body byte is read.
    virtual bool head(int status) = 0;
    // The same with the final response's headers, for sinks that read them
    // (a stated length); by default only the status is passed on.
    virtual bool head_with_headers(int status, const std::vector<HttpHeader>& headers) {
        (void)headers;
        return head(status);
    }
    // The next piece of the body, never empty; false ends the transfer.
    virtual bool data(std::string_view chunk) = 0;
};

struct StreamOptions {
    std::size_t chunk = 256 * 1024;  // largest piece handed to the sink at once
    // Seen while waiting for body data. A flag that is already set when the
    // request starts does not stop it before its head has arrived, so the
    // caller still learns the status (the downloader relies on that).
    const std::atomic<bool>* cancel = nullptr;
};

class HttpClient {
public:
    // Fails with the library's own text (a Message) when it cannot be set up.
    static std::expected<HttpClient, CoreError> create(const HttpLimits& limits);

    // Sends the request and reads the whole body; `cancel`, when given, is
    // seen as StreamOptions::cancel is.
    std::expected<HttpResponse, CoreError> send(const HttpRequest& request,
                                                const std::atomic<bool>* cancel = nullptr) const;
    // Sends the request and streams the reply into `sink`.
    std::expected<void, CoreError> stream(const HttpRequest& request, ResponseSink& sink,
                                          const StreamOptions& options = {}) const;

    const HttpLimits& limits() const;

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    struct Pool;

private:
    explicit HttpClient(std::shared_ptr<Pool> pool);
    std::shared_ptr<Pool> pool_;
};

// "404 Not Found"; a code without a standard phrase reads "599 <unknown status code>".
std::string status_text(int status);
// The standard reason phrase, or empty.
std::string_view reason_phrase(int status);

// The URL with bytes that a URL cannot carry (space, control characters,
// non-ASCII) percent-encoded; '%' and every other URL character stay as given.
std::string encode_url(std::string_view url);
// A relative path from a signed document, made the path part of a URL that a
// static server maps back to exactly that name: every byte outside RFC 3986
// `pchar` and "/" is percent-encoded, "%", "#" and "?" included.
std::string encode_url_path(std::string_view path);
// The URL without user-info ("user:pass@"), for error texts.
std::string url_for_display(std::string_view url);

}  // namespace orvalis::core
