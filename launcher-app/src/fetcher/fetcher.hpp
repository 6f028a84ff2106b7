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

class Fetcher final : public core::Downloader {
public:
    struct Limits {
        core::HttpLimits client;         // documents
        core::HttpLimits stream_client;  // streamed files
    };
    // Documents: connect 10 s, 300 s for the response head and for each wait
    // for body data. Streams: connect 10 s, TCP keep-alive after 30 s, and
    // 60 s without any received byte ends the transfer.
    static Limits default_limits();

    // The base loses every trailing "/". A client that cannot be built fails
    // with the HTTP client's text, without a URL.
    static std::expected<Fetcher, core::NetError> create(std::string_view base,
                                                         const Limits& limits = default_limits());

    const std::string& base() const { return base_; }
    // "<base>/<rel>"; the relative path is used unchanged.
    std::string url_of(std::string_view rel) const;

    // Writes `dest` in place: a body that breaks off leaves the part written.
    // A caller that keeps the document as a cache fetches into a uniquely
    // named sibling and renames it over the cache once this succeeds, so a
    // torn fetch never replaces a good copy.
    std::expected<void, core::NetError> fetch_to_file(std::string_view rel, const std::filesystem::path& dest,
                                                      std::uint64_t max_bytes) const override;
    // The whole 2xx body in memory, for a document that is compared with
    // its cached copy before anything is written; the errors are those of
    // `fetch_to_file`.
    std::expected<std::string, core::NetError> fetch_bytes(std::string_view rel, std::uint64_t max_bytes) const;
    std::expected<void, core::NetError> download(std::string_view rel, int out, std::uint64_t max_bytes,
                                                 const std::atomic<bool>& cancel,
                                                 const std::function<void(std::string_view)>& on_piece) const override;

private:
    Fetcher(std::string base, core::HttpClient client, core::HttpClient stream_client);
    std::string base_;
    core::HttpClient client_;
    core::HttpClient stream_client_;
};

}  // namespace orvalis::app
