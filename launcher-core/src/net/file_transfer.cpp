#include "net/file_transfer.hpp"

#include "fsutil/entries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

namespace orvalis::core {

namespace {

constexpr std::size_t kStreamPiece = 256 * 1024;
// The longest a received byte waits to be written when the body is slow.
constexpr std::chrono::milliseconds kSlowFlush{100};

bool is_success(int status) { return status >= 200 && status <= 299; }

std::string status_error(std::string_view url, int status) {
    return fmt::format("{} → HTTP {}", url_for_display(url), status_text(status));
}

std::string cause_error(std::string_view url, std::string_view cause) {
    return fmt::format("{}: {}", url_for_display(url), cause);
}

// libcurl hands on at most 16 KiB at a time whatever buffer it is given:
// the pieces are gathered here, so the file, the digests and the progress
// see pieces of 256 KiB (all but the last). A slow body is handed on at
// least every 100 ms, so its progress still moves.
class StreamSink final : public ResponseSink {
public:
    StreamSink(std::string_view url, int out, const std::atomic<bool>& cancel, const PieceCallback& on_piece)
        : url_(url), out_(out), cancel_(cancel), on_piece_(on_piece) {}

    bool head(int status) override {
        if (!is_success(status)) {
            error_ = NetError::network(status_error(url_, status));
            return false;
        }
        got_body_ = true;
        pending_.reserve(kStreamPiece);
        return !cancelled_now();
    }
    bool data(std::string_view chunk) override {
        if (cancelled_now()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (pending_.empty()) pending_since_ = now;
        while (!chunk.empty()) {
            const std::size_t n = std::min(kStreamPiece - pending_.size(), chunk.size());
            pending_.append(chunk.substr(0, n));
            chunk.remove_prefix(n);
            if (pending_.size() == kStreamPiece) {
                if (!flush()) return false;
                pending_since_ = now;
            }
        }
        if (now - pending_since_ >= kSlowFlush) return flush();
        return true;
    }

    // Writes what is gathered and hands it on; false (with the error kept) when the write fails.
    bool flush() {
        if (pending_.empty()) return true;
        if (auto r = write_all(out_, pending_); !r) {
            error_ = NetError::io(r.error());
            return false;
        }
        on_piece_(pending_);
        pending_.clear();
        return true;
    }

    bool cancelled_now() {
        if (!cancel_.load(std::memory_order_relaxed)) return false;
        error_ = NetError::cancelled();
        return true;
    }

    std::optional<NetError> error_;
    bool got_body_ = false;

private:
    std::string_view url_;
    int out_;
    const std::atomic<bool>& cancel_;
    const PieceCallback& on_piece_;
    std::string pending_;
    std::chrono::steady_clock::time_point pending_since_;  // when the oldest pending byte came
};

}  // namespace

std::expected<void, NetError> download_url_to_fd(const HttpClient& client, std::string_view url, int out,
                                                 std::uint64_t max_bytes, const std::atomic<bool>& cancel,
                                                 const PieceCallback& on_piece) {
    StreamSink sink(url, out, cancel, on_piece);
    HttpRequest req;
    req.url = std::string(url);
    req.max_body = max_bytes;
    auto r = client.stream(req, sink, StreamOptions{.chunk = kStreamPiece, .cancel = &cancel});
    // The whole body has arrived; like a read that finds the end, the flag is
    // still looked at first. A body that broke off keeps what came of it.
    if (r && !sink.error_) sink.cancelled_now();
    if (!r && http_cancelled(r.error())) sink.error_ = NetError::cancelled();
    if (!sink.error_) sink.flush();
    if (sink.error_) return std::unexpected(std::move(*sink.error_));
    if (!r) return std::unexpected(NetError::network(cause_error(url, http_cause(r.error()))));
    if (!sink.got_body_) return std::unexpected(NetError::io(OsError::from_message("no response body")));
    return {};
}

}  // namespace orvalis::core
