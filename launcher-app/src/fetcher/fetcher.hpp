#pragma once

// The downloader bound to one download base: whole documents through one
// HTTP client, streamed files through another. One Fetcher serves all worker
// threads of an operation at once; neither operation changes it.

#include "errors/errors.hpp"
#include "net/downloader.hpp"
#include "net/http.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace orvalis::app {

// The least a streamed file brings in each minute of its body.
inline constexpr std::uint64_t kStreamFloorBytes = 64 * 1024;

class Fetcher final : public core::Downloader {
public:
    struct Limits {
        core::HttpLimits client;         // documents
        core::HttpLimits stream_client;  // streamed files
    };
    // Documents: connect 10 s, 300 s for the response head and for each wait
    // for body data, and 300 s for the whole request. Streams: connect 10 s,
    // TCP keep-alive after 30 s, 60 s without any received byte, and fewer
    // than 64 KiB in any minute of the body end the transfer. Every time is
    // multiplied by `limit_scale()`.
    static Limits default_limits();
    // A factor for every default time limit, 1 unless a test tool set it
    // (values above 0 only): how a test meets a 300 s bound in 3 s.
    static void set_limit_scale(double factor);
    static double limit_scale();

    // The base loses every trailing "/". A client that cannot be built fails
    // with the HTTP client's text, without a URL.
    static std::expected<Fetcher, core::NetError> create(std::string_view base,
                                                         const Limits& limits = default_limits());

    const std::string& base() const { return base_; }
    // "<base>/<rel>"; the relative path is used unchanged.
    std::string url_of(std::string_view rel) const;

    // The whole 2xx body in memory, for a document that is compared with
    // its cached copy before anything is written. A status outside success,
    // a body that breaks off or one past `max_bytes` is a network error
    // naming the URL; the cancel flag is seen while the reply is awaited and
    // between pieces.
    std::expected<std::string, core::NetError> fetch_bytes(
        std::string_view rel, std::uint64_t max_bytes, const std::atomic<bool>& cancel = core::never_cancelled()) const;
    std::expected<void, core::NetError> download(std::string_view rel, int out, std::uint64_t max_bytes,
                                                 const std::atomic<bool>& cancel,
                                                 const core::PieceCallback& on_piece) const override;

private:
    Fetcher(std::string base, core::HttpClient client, core::HttpClient stream_client);
    std::string base_;
    core::HttpClient client_;
    core::HttpClient stream_client_;
};

}  // namespace orvalis::app
