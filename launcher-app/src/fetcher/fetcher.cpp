#include "fetcher/fetcher.hpp"

#include "net/file_transfer.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>

namespace orvalis::app {

using namespace std::chrono_literals;

namespace {

std::atomic<double> g_limit_scale{1.0};

core::Millis scaled(core::Millis d) {
    return core::Millis(
        static_cast<core::Millis::rep>(std::ceil(static_cast<double>(d.count()) * g_limit_scale.load())));
}

}  // namespace

void Fetcher::set_limit_scale(double factor) {
    if (factor > 0) g_limit_scale.store(factor);
}

double Fetcher::limit_scale() { return g_limit_scale.load(); }

Fetcher::Limits Fetcher::default_limits() {
    Limits l;
    l.client.connect = scaled(10s);
    l.client.response = scaled(300s);
    l.client.read = scaled(300s);
    // A document that keeps coming a byte at a time passes every single
    // wait; the whole request has the documents' 300 s.
    l.client.total = scaled(300s);
    l.stream_client.connect = scaled(10s);
    l.stream_client.keepalive = 30s;
    // A server that stays silent this long mid-download has gone away even
    // when its socket has not; without a bound the batch would hang forever.
    l.stream_client.response = scaled(60s);
    l.stream_client.read = scaled(60s);
    // A file trickled just fast enough for each wait ends when a minute of
    // its body brings less than 64 KiB (about 1 KiB/s).
    l.stream_client.min_rate = core::HttpLimits::Rate{.bytes = kStreamFloorBytes, .window = scaled(60s)};
    return l;
}

std::expected<Fetcher, core::NetError> Fetcher::create(std::string_view base, const Limits& limits) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    auto client = core::HttpClient::create(limits.client);
    if (!client) return std::unexpected(core::NetError::network(core::error_text(client.error())));
    auto stream = core::HttpClient::create(limits.stream_client);
    if (!stream) return std::unexpected(core::NetError::network(core::error_text(stream.error())));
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

std::expected<std::string, core::NetError> Fetcher::fetch_bytes(std::string_view rel, std::uint64_t max_bytes,
                                                                const std::atomic<bool>& cancel) const {
    const std::string url = url_of(rel);
    core::HttpRequest req;
    req.url = url;
    req.max_body = max_bytes;
    auto r = client_.send(req, &cancel);
    if (!r && core::http_cancelled(r.error())) return std::unexpected(core::NetError::cancelled());
    if (!r)
        return std::unexpected(
            core::NetError::network(fmt::format("{}: {}", core::url_for_display(url), core::http_cause(r.error()))));
    if (r->status < 200 || r->status > 299)
        return std::unexpected(core::NetError::network(
            fmt::format("{} → HTTP {}", core::url_for_display(url), core::status_text(r->status))));
    return std::move(r->body);
}

std::expected<void, core::NetError> Fetcher::download(std::string_view rel, int out, std::uint64_t max_bytes,
                                                      const std::atomic<bool>& cancel,
                                                      const core::PieceCallback& on_piece) const {
    return core::download_url_to_fd(stream_client_, url_of(rel), out, max_bytes, cancel, on_piece);
}

}  // namespace orvalis::app
