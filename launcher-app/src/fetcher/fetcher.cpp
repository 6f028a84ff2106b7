#include "fetcher/fetcher.hpp"

#include "net/file_transfer.hpp"

#include <fmt/format.h>

#include <chrono>

namespace orvalis::app {

using namespace std::chrono_literals;

Fetcher::Limits Fetcher::default_limits() {
    Limits l;
    l.client.connect = 10s;
    l.client.response = 300s;
    l.client.read = 300s;
    l.stream_client.connect = 10s;
    l.stream_client.keepalive = 30s;
    // A server that stays silent this long mid-download has gone away even
    // when its socket has not; without a bound the batch would hang forever.
    l.stream_client.response = 60s;
    l.stream_client.read = 60s;
    return l;
}

std::expected<Fetcher, core::NetError> Fetcher::create(std::string_view base, const Limits& limits) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    auto client = core::HttpClient::create(limits.client);
    if (!client) return std::unexpected(core::NetError::network(client.error()));
    auto stream = core::HttpClient::create(limits.stream_client);
    if (!stream) return std::unexpected(core::NetError::network(stream.error()));
    return Fetcher(std::string(base), std::move(*client), std::move(*stream));
}

Fetcher::Fetcher(std::string base, core::HttpClient client, core::HttpClient stream_client)
    : base_(std::move(base)), client_(std::move(client)), stream_client_(std::move(stream_client)) {}

std::string Fetcher::url_of(std::string_view rel) const {
    std::string url;
    url.reserve(base_.size() + 1 + rel.size());
    url.append(base_).push_back('/');
    url.append(rel);
    return url;
}

std::expected<void, core::NetError> Fetcher::fetch_to_file(std::string_view rel, const std::filesystem::path& dest,
                                                           std::uint64_t max_bytes) const {
    return core::fetch_url_to_file(client_, url_of(rel), dest, max_bytes);
}

std::expected<std::string, core::NetError> Fetcher::fetch_bytes(std::string_view rel, std::uint64_t max_bytes) const {
    const std::string url = url_of(rel);
    core::HttpRequest req;
    req.url = url;
    req.max_body = max_bytes;
    auto r = client_.send(req);
    if (!r)
        return std::unexpected(
            core::NetError::network(fmt::format("{}: {}", core::url_for_display(url), r.error().text)));
    if (r->status < 200 || r->status > 299)
        return std::unexpected(core::NetError::network(
            fmt::format("{} → HTTP {}", core::url_for_display(url), core::status_text(r->status))));
    return std::move(r->body);
}

std::expected<void, core::NetError> Fetcher::download(std::string_view rel, int out, std::uint64_t max_bytes,
                                                      const std::atomic<bool>& cancel,
                                                      const std::function<void(std::string_view)>& on_piece) const {
    return core::download_url_to_fd(stream_client_, url_of(rel), out, max_bytes, cancel, on_piece);
}

}  // namespace orvalis::app
