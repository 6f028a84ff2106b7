#include "net/file_transfer.hpp"

#include "fsutil/entries.hpp"

#include <fmt/format.h>

#include <sys/uio.h>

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

// Writes both parts with one call (a short write goes on from where it
// stopped); fails with the cause.
std::expected<void, OsError> write_piece(int fd, const BodyPiece& piece) {
    iovec parts[2] = {{const_cast<char*>(piece.front.data()), piece.front.size()},
                      {const_cast<char*>(piece.back.data()), piece.back.size()}};
    iovec* next = parts;
    int count = 2;
    while (count > 0) {
        if (next->iov_len == 0) {
            ++next;
            --count;
            continue;
        }
        const ssize_t n = ::writev(fd, next, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OsError::from_errno(errno));
        }
        auto left = static_cast<std::size_t>(n);
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return {};
}

// libcurl hands on at most 16 KiB at a time. The body goes to the file, the
// digests and the progress in pieces of 256 KiB (all but the last), so a
// large file costs few writes. A piece is
// what is gathered so far and the front of the chunk that makes it whole,
// written together: a received byte is copied only when its chunk ends
// before a piece does and more of the body may follow (a body that reaches
// the bound has no more to come, so its last chunk is written as it is). A
// slow body is handed on at least every 100 ms, so its progress still moves.
class StreamSink final : public ResponseSink {
public:
    StreamSink(std::string_view url, int out, std::uint64_t max_bytes, const std::atomic<bool>& cancel,
               const PieceCallback& on_piece)
        : url_(url), out_(out), max_bytes_(max_bytes), cancel_(cancel), on_piece_(on_piece) {}

    bool head(int status) override {
        if (!is_success(status)) {
            error_ = NetError::network(status_error(url_, status));
            return false;
        }
        got_body_ = true;
        return !cancelled_now();
    }
    bool data(std::string_view chunk) override {
        if (cancelled_now()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (pending_.empty()) pending_since_ = now;
        // The client hands on no byte past the bound.
        received_ += chunk.size();
        while (chunk.size() >= kStreamPiece - pending_.size()) {
            const std::size_t n = kStreamPiece - pending_.size();
            if (!hand_on(BodyPiece{pending_, chunk.substr(0, n)})) return false;
            chunk.remove_prefix(n);
            pending_since_ = now;
        }
        if (chunk.empty()) return true;
        if (received_ >= max_bytes_) return hand_on(BodyPiece{pending_, chunk});
        if (pending_.empty())
            pending_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(kStreamPiece, max_bytes_)));
        pending_.append(chunk);
        if (!pending_.empty() && now - pending_since_ >= kSlowFlush) return flush();
        return true;
    }

    // Writes what is gathered and hands it on; false (with the error kept) when the write fails.
    bool flush() { return pending_.empty() || hand_on(BodyPiece{pending_, {}}); }

    bool cancelled_now() {
        if (!cancel_.load(std::memory_order_relaxed)) return false;
        error_ = NetError::cancelled();
        return true;
    }

    std::optional<NetError> error_;
    bool got_body_ = false;

private:
    // Writes the piece and hands it on; what was gathered is then written.
    bool hand_on(const BodyPiece& piece) {
        if (auto r = write_piece(out_, piece); !r) {
            error_ = NetError::io(r.error());
            return false;
        }
        on_piece_(piece);
        pending_.clear();
        return true;
    }

    std::string_view url_;
    int out_;
    std::uint64_t max_bytes_;
    std::uint64_t received_ = 0;
    const std::atomic<bool>& cancel_;
    const PieceCallback& on_piece_;
    std::string pending_;
    std::chrono::steady_clock::time_point pending_since_;  // when the oldest pending byte came
};

}  // namespace

std::expected<void, NetError> download_url_to_fd(const HttpClient& client, std::string_view url, int out,
                                                 std::uint64_t max_bytes, const std::atomic<bool>& cancel,
                                                 const PieceCallback& on_piece) {
    StreamSink sink(url, out, max_bytes, cancel, on_piece);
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
